#pragma once
// The one place where features are plugged into each other and into start-up:
// a feature never includes another, so every call across features goes through a
// slot that is filled here.
#include <string_view>
#include <vector>

namespace tidemote::state {
struct AppState;
}

namespace tidemote::app {

class Application;

// The application's slots: the threads setup starts and the tray's greeting.
void wire_application(Application& application);
// The state's slots: calls from one feature into another.
void wire_state(state::AppState& state, Application& application);

// The slots still empty (none in the shipped program).
std::vector<std::string_view> empty_slots(const Application& application, const state::AppState& state);

}  // namespace tidemote::app
