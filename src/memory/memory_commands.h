#pragma once
// The memory panel's commands: get_memories, delete_memory and clear_memories.
#include <string_view>

#include "base/command_result.h"
#include "state/command_entry.h"

namespace tidemote::state {
struct AppState;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::memory {

// Every memory, in stored order.
base::CommandResult get_memories(state::AppState& state);

// Removes every memory with this id; true when one was removed. A removal is saved,
// audited, remembered for sync as deleted and followed by a sync request.
base::CommandResult delete_memory(state::AppState& state, platform::Shell& shell, std::string_view id);

// Removes all memories (also when there are none): saved, audited, each id
// remembered for sync as deleted, then a sync request. Answers null.
base::CommandResult clear_memories(state::AppState& state, platform::Shell& shell);

// The memory panel's rows of the command table.
state::CommandRows memory_commands();

}  // namespace tidemote::memory
