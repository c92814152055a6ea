#pragma once
// greeting-state.json: reading at start-up and saving after each change.
#include <expected>
#include <filesystem>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/json_read.h"
#include "store/file_text.h"
#include "store/greeting_state.h"

namespace tidemote::store {

base::ReadResult<GreetingState> read_greeting_state(const base::JsonValue& value);
nlohmann::ordered_json greeting_state_to_json(const GreetingState& state);
// The record of an existing, readable, valid file; `missing` tells "not there" apart.
std::expected<GreetingState, FileReadError> read_greeting_state_file(const std::filesystem::path& path);
// The record of the file; the defaults when it is missing, unreadable or invalid.
GreetingState load_greeting_state_file(const std::filesystem::path& path);
// Start-up reading: a file that is there but cannot be used (unreadable, not a
// regular file, not a valid record) is renamed to greeting-state.json.corrupt-<local
// time> with one line on `error_stream`, so the next save writes a fresh file in its
// place instead of through whatever stood there. The defaults are used.
GreetingState open_greeting_state_at_start(const std::filesystem::path& path, const base::Clock& clock,
                                           std::ostream& error_stream);
std::expected<void, std::string> save_greeting_state_file(const GreetingState& state,
                                                          const std::filesystem::path& path);

}  // namespace tidemote::store
