#pragma once
// The memory panel's commands: get_memories, delete_memory and clear_memories.
#include <string_view>

#include "store/command_result.h"

namespace tidemote::app {
struct AppState;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::store {

// Every memory, in stored order.
StoreCommandResult get_memories(app::AppState& state);

// Removes every memory with this id; true when one was removed. A removal is saved,
// audited, remembered for sync as deleted and followed by a sync request.
StoreCommandResult delete_memory(app::AppState& state, platform::Shell& shell, std::string_view id);

// Removes all memories (also when there are none): saved, audited, each id
// remembered for sync as deleted, then a sync request. Answers null.
StoreCommandResult clear_memories(app::AppState& state, platform::Shell& shell);

}  // namespace tidemote::store
