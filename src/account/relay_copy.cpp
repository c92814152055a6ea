/*
 * Copies the relay access under the relay lock and releases the lock on return, so callers can
 * make slow requests without it.
 */
#include "account/relay_copy.h"

#include "state/app_state.h"
#include "state/relay_state.h"

namespace tidemote::account {

std::expected<relay::RelayAccess, std::string> copy_relay_access(state::AppState& state) {
  auto relay_state = state.relay_state.lock();
  if (!relay_state) return std::unexpected(std::move(relay_state.error()));
  return state::relay_access(**relay_state);
}

}  // namespace tidemote::account
