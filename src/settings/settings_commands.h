#pragma once
// The commands over the settings record: get_settings and save_settings.
#include <iostream>

#include "base/command_result.h"
#include "base/json_value.h"
#include "state/command_entry.h"
#include "store/settings.h"

namespace tidemote::state {
struct AppState;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::settings {

// The stored record as a compact object in field order.
base::CommandResult get_settings(state::AppState& state);

// Stores the page's record: the workspace folder stays as stored (only its own
// command changes it), settings_updated_at is stamped when the nickname, persona
// text or preset changed, the record is normalised and written, then the
// start-with-desktop switch, the statistics flag and a sync request follow.
// Autostart failures go to `error_stream` only.
base::CommandResult save_settings(state::AppState& state, platform::Shell& shell, store::Settings incoming,
                                  std::ostream& error_stream = std::cerr);

// The page's edits: the keys present in `fields` (same reading rules) replace those
// of the record as stored at this moment, every other key keeps its stored value;
// then as save_settings.
base::CommandResult save_settings_fields(state::AppState& state, platform::Shell& shell, const base::JsonValue& fields,
                                         std::ostream& error_stream = std::cerr);

// The settings page's rows of the command table.
state::CommandRows settings_commands();

}  // namespace tidemote::settings
