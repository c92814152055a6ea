/*
 * Builds the logged_in, email and sync object from two separate snapshots and emits it to the
 * pages. The login facts are copied out before the sync status is read, so login_facts no longer
 * holds the relay lock then, and the two halves can come from slightly different moments.
 */
#include "account/auth_status.h"

#include "platform/shell.h"
#include "relay/relay_request.h"
#include "state/app_state.h"
#include "state/names.h"
#include "state/sync_status.h"

namespace tidemote::account {

LoginFacts login_facts(state::AppState& state) {
  LoginFacts facts;
  if (auto relay_state = state.relay_state.lock()) {
    facts.logged_in = relay::has_session_token((*relay_state)->relay_config.session_token);
    facts.email = (*relay_state)->relay_config.account_email;
  }
  return facts;
}

nlohmann::ordered_json auth_status_snapshot(state::AppState& state) {
  const LoginFacts login = login_facts(state);
  nlohmann::ordered_json status;
  status["logged_in"] = login.logged_in;
  status["email"] = login.email;
  status["sync"] = state::sync_status_json(state::sync_status_snapshot(state));
  return status;
}

void emit_auth_changed(state::AppState& state, platform::Shell& shell) {
  (void)shell.emit(state::event_name::auth_changed, auth_status_snapshot(state));
}

}  // namespace tidemote::account
