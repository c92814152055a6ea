#pragma once
// The account check shortly after start: asks the relay who the stored session
// belongs to, refreshes the account e-mail and starts a sync.
namespace tidemote::state {
struct AppState;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::account {

// GET "/v1/me" when logged in. Expired: the session ends (when still the one sent);
// any other failure: the sync status goes "offline".
void refresh_account(state::AppState& state, platform::Shell& shell);

}  // namespace tidemote::account
