// Saving the relay configuration held in the application state.
#include "app/app_state.h"
#include "store/relay_config.h"

namespace tidemote::store {

RelayConfigLocation relay_config_location(const app::AppState& state) {
  return RelayConfigLocation{state.data_dir, state.config_dir};
}

std::expected<void, std::string> store_relay_config(app::AppState& state) {
  const RelayConfigLocation location = relay_config_location(state);
  RelayConfig copy;
  WriteTicket ticket;
  {
    auto relay = state.relay_state.lock();
    if (!relay) return std::unexpected(std::move(relay.error()));
    copy = (*relay)->relay_config;
    // Reserved under the lock: a copy taken later always lands later.
    ticket = reserve_write(relay_config_path(location.data_folder));
  }
  return save_relay_config(location, copy, ticket);
}

}  // namespace tidemote::store
