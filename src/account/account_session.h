#pragma once
// Ending a login: logging out, deleting the account with its cloud data, and the
// common reaction when the relay says the session has expired.
#include <optional>
#include <string>

#include "state/command_call.h"

namespace tidemote::state {
struct AppState;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::account {

// Result: the account status afterwards.
state::CommandResult auth_logout(state::AppState& state, platform::Shell& shell);
state::CommandResult auth_delete_account(state::AppState& state, platform::Shell& shell);

// The relay refused `token_sent`. The session ends only while that token is still the
// stored one: a late answer to a request sent before a newer login, or to a request
// that went without a token, changes nothing. When it ends (also when the relay lock
// is unusable and nothing can be cleared): config.json is saved, the sync status reads
// "登录已过期，请重新登录" and "auth-changed" goes out.
void handle_session_expired(state::AppState& state, platform::Shell& shell,
                            const std::optional<std::string>& token_sent);

}  // namespace tidemote::account
