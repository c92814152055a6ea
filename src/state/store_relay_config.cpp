/*
 * Saves a snapshot of the relay record. The copy and its write ticket are taken in one hold of the
 * relay lock, and the disk work follows after its release, so a slow write holds up nobody who
 * needs the lock.
 */
#include "state/store_relay_config.h"

#include "state/app_state.h"

namespace tidemote::state {

store::RelayConfigLocation relay_config_location(const AppState& state) {
  return store::RelayConfigLocation{state.data_dir, state.config_dir};
}

std::expected<void, std::string> store_relay_config(AppState& state) {
  const store::RelayConfigLocation location = relay_config_location(state);
  store::RelayConfig copy;
  store::WriteTicket ticket;
  {
    auto relay = state.relay_state.lock();
    if (!relay) return std::unexpected(std::move(relay.error()));
    copy = (*relay)->relay_config;
    // Reserved under the lock: a copy taken later always lands later.
    ticket = store::reserve_write(store::relay_config_path(location.data_folder));
  }
  return store::save_relay_config(location, copy, ticket);
}

}  // namespace tidemote::state
