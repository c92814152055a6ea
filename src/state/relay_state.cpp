/*
 * Gathers the connection values into one RelayAccess and takes no lock itself, so the caller must
 * already hold the relay lock.
 */
#include "state/relay_state.h"

namespace tidemote::state {

relay::RelayAccess relay_access(const RelayState& state) {
  return relay::RelayAccess{state.relay_config.relay_url, state.relay_config.device_id,
                            state.relay_config.session_token, state.http_client, state.stats_allowed};
}

}  // namespace tidemote::state
