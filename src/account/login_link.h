#pragma once
// Logging in by e-mail link: ask the relay to send a link, then poll until the user
// has clicked it; a confirmed poll stores the session and starts a sync.
#include <optional>
#include <string>

#include "account/thread_start.h"
#include "state/command_call.h"

namespace tidemote::state {
struct AppState;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::account {

// Result {ok, request_id, poll_token, expires_in} as the relay gave them.
state::CommandResult auth_request_link(state::AppState& state, const std::string& email,
                                       const std::optional<std::string>& timezone);

// Result {status, email (after a login), limits (when sent), sync}.
state::CommandResult auth_poll(state::AppState& state, platform::Shell& shell, const std::string& request_id,
                               const std::string& poll_token, const ThreadStart& start_ping);

}  // namespace tidemote::account
