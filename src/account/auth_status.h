#pragma once
// The account status the pages see: {logged_in, email, sync}, and the "auth-changed"
// event that carries it.
#include <string>

#include <nlohmann/json.hpp>

namespace tidemote::state {
struct AppState;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::account {

struct LoginFacts {
  bool logged_in = false;
  std::string email;
};

// Whether a session is stored, and its e-mail; logged out when the relay lock is unusable.
LoginFacts login_facts(state::AppState& state);

// Logged in and e-mail under the relay lock (logged out when it is unusable), then
// the sync status; one lock at a time.
nlohmann::ordered_json auth_status_snapshot(state::AppState& state);

// Sends the current status to every window as "auth-changed"; a failed emit is ignored.
void emit_auth_changed(state::AppState& state, platform::Shell& shell);

}  // namespace tidemote::account
