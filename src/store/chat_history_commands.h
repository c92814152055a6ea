#pragma once
// The chat panel's commands: get_chat_history and clear_chat_history.
#include "store/command_result.h"

namespace tidemote::app {
struct AppState;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::store {

// Every turn, oldest first.
StoreCommandResult get_chat_history(app::AppState& state);

// Empties and saves the history (also when empty), stamps the clearing time for
// sync, saves the configuration and asks for a sync. Answers null.
StoreCommandResult clear_chat_history(app::AppState& state, platform::Shell& shell);

}  // namespace tidemote::store
