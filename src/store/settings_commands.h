#pragma once
// The commands over the settings record: get_settings and save_settings.
#include <iostream>

#include "store/command_result.h"
#include "store/settings.h"

namespace tidemote::app {
struct AppState;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::store {

// The stored record as a compact object in field order.
StoreCommandResult get_settings(app::AppState& state);

// Stores the page's record: the workspace folder stays as stored (only its own
// command changes it), settings_updated_at is stamped when the nickname, persona
// text or preset changed, the record is normalised and written, then the
// start-with-desktop switch, the statistics flag and a sync request follow.
// Autostart failures go to `error_stream` only.
StoreCommandResult save_settings(app::AppState& state, platform::Shell& shell, Settings incoming,
                                 std::ostream& error_stream = std::cerr);

}  // namespace tidemote::store
