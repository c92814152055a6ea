#pragma once
// The chat panel's commands: get_chat_history and clear_chat_history.
#include "base/command_result.h"

namespace tidemote::state {
struct AppState;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::chat {

// Every turn, oldest first.
base::CommandResult get_chat_history(state::AppState& state);

// Empties and saves the history (also when empty), stamps the clearing time for
// sync, saves the configuration and asks for a sync. Answers null.
base::CommandResult clear_chat_history(state::AppState& state, platform::Shell& shell);

}  // namespace tidemote::chat
