#pragma once
// Saving the relay configuration held in the application state.
#include <expected>
#include <string>

#include "store/relay_config.h"

namespace tidemote::state {

struct AppState;

// The location for the state: its data folder, and its configuration folder for the key.
store::RelayConfigLocation relay_config_location(const AppState& state);

// Copies the record under the relay lock and saves it without the lock.
std::expected<void, std::string> store_relay_config(AppState& state);

}  // namespace tidemote::state
