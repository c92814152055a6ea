#pragma once
// One greeting decision with everything around it: the settings and the state read
// under their locks, the state saved, the "greet" event and the TICK audit line.
#include <iosfwd>
#include <string_view>

namespace tidemote::state {
struct AppState;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::greetings {

// Problems (a failed lock, a failed save) go to `errors` as "[tidemote] " lines.
void greeting_tick(state::AppState& state, platform::Shell& shell, std::ostream& errors);

// Sends "greet" with {kind, text} to the pages when the pet window exists; a failure
// to send is dropped. A greeting sent before the pet page listens is kept for it.
// From another thread the check and the send are posted to the loop thread, which
// owns the windows.
void emit_greet(platform::Shell& shell, std::string_view kind_name, std::string_view text);

// The tray's greeting on demand: what an ordinary greeting would say now, sent as
// kind "manual". Counts nothing and ignores quiet hours, limits and back-off.
void greet_on_demand(state::AppState& state, platform::Shell& shell);

}  // namespace tidemote::greetings
