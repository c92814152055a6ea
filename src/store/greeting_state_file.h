#pragma once
// greeting-state.json: reading at start-up and saving after each change.
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "store/greeting_state.h"

namespace tidemote::store {

base::ReadResult<GreetingState> read_greeting_state(const base::JsonValue& value);
nlohmann::ordered_json greeting_state_to_json(const GreetingState& state);
// The record of the file; the defaults when it is missing, unreadable or invalid.
GreetingState load_greeting_state_file(const std::filesystem::path& path);
std::expected<void, std::string> save_greeting_state_file(const GreetingState& state,
                                                          const std::filesystem::path& path);

}  // namespace tidemote::store
