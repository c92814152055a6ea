/*
 * Wipes the stored login, either outright or after comparing tokens. Comparison and wipe share one
 * hold of the relay lock, so no newer login can slip in between them.
 */
#include "state/session_end.h"

#include "relay/relay_request.h"
#include "state/app_state.h"

namespace tidemote::state {

void clear_session(store::RelayConfig& config) {
  config.session_token.reset();
  config.account_email.clear();
  config.sync_revision = 0;
}

SessionClearing clear_session_if_still(AppState& state, const std::optional<std::string>& token_sent) {
  // Without this check an absent token would equal an absent stored one below and be reported as
  // cleared.
  if (!relay::has_session_token(token_sent)) return SessionClearing::kept;
  auto relay_state = state.relay_state.lock();
  if (!relay_state) return SessionClearing::lock_unusable;
  store::RelayConfig& config = (*relay_state)->relay_config;
  if (config.session_token != token_sent) return SessionClearing::kept;
  clear_session(config);
  return SessionClearing::cleared;
}

}  // namespace tidemote::state
