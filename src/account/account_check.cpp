/*
 * Asks the relay about the stored session and carries the answer into the shared state. It works
 * on a copy of the relay access, so the login may change while the call runs. A reply leads to the
 * e-mail update, the auth event and then the sync; a failure returns before all three.
 */
#include "account/account_check.h"

#include "account/account_session.h"
#include "account/auth_status.h"
#include "account/login_replies.h"
#include "account/relay_copy.h"
#include "platform/shell.h"
#include "state/app_state.h"
#include "state/store_relay_config.h"
#include "state/sync_status.h"

namespace tidemote::account {

void refresh_account(state::AppState& state, platform::Shell& shell) {
  auto access = copy_relay_access(state);
  if (!access || !relay::has_session_token(access->session_token)) return;

  auto me = call_relay_record(*access, "GET", "/v1/me", std::nullopt, read_me_response);
  if (!me) {
    // Either sign is enough: the error code or a plain 401 status.
    if (me.error().code == "auth_required" || me.error().http_status == 401) {
      handle_session_expired(state, shell, relay::token_sent(*access));
    } else {
      state::set_sync_status(state, shell, "offline", "未同步，联网后自动同步");
    }
    return;
  }
  // The nested account's e-mail wins when filled, otherwise the top-level one; if both are empty,
  // the stored e-mail stays.
  const std::string email = me->account && !me->account->email.empty() ? me->account->email : me->email;
  if (!email.empty()) {
    bool stored = false;
    if (auto relay_state = state.relay_state.lock()) {
      // The e-mail belongs to the session that was asked about, not to a newer login.
      if ((*relay_state)->relay_config.session_token == access->session_token) {
        (*relay_state)->relay_config.account_email = email;
        stored = true;
      }
    }
    // The lock's scope has closed by here, so the relay state is not held while storing.
    if (stored) (void)state::store_relay_config(state);
  }
  emit_auth_changed(state, shell);
  if (state.hooks.sync_with_pull) state.hooks.sync_with_pull(shell);
}

}  // namespace tidemote::account
