#pragma once
// The relay part of the application state: the connection record, the one HTTP
// client and the statistics flag, all under the relay lock.
#include "relay/relay_client.h"
#include "relay/relay_request.h"
#include "store/relay_config.h"

namespace tidemote::state {

struct RelayState {
  store::RelayConfig relay_config;
  relay::RelayClient http_client;
  // age confirmed and adult and opted in: whether usage statistics may be sent.
  bool stats_allowed = false;
};

// What one relay call needs, copied under the relay lock so the call runs without it.
relay::RelayAccess relay_access(const RelayState& state);

}  // namespace tidemote::state
