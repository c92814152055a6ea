/*
 * Serves the memory panel by working on the shared memory list under its lock. A removal changes
 * and saves the list inside the lock's scope, then leaves it to write the audit entry, record the
 * ids in the relay configuration and ask for a sync. The memory lock and the relay lock are thus
 * not held together here, and this order should be kept.
 */
#include "store/memory_commands.h"

#include "app/app_state.h"
#include "store/code_points.h"
#include "store/memory_store.h"
#include "store/relay_config.h"

namespace tidemote::store {
namespace {

constexpr const char* memory_lock_prefix = "记忆锁失败: ";
constexpr std::size_t delete_label_length = 40;

// Records the ids as deleted for sync, saves the configuration and asks for a sync.
// A busy-failed relay lock or a failed save does not undo the removal.
void after_removal(app::AppState& state, platform::Shell& shell, const std::vector<std::string>& ids) {
  // The guard lives only for this statement, so the relay lock is released before
  // store_relay_config gets the state.
  if (auto relay = state.relay_state.lock()) remember_deleted_memory_ids((*relay)->relay_config, ids);
  (void)store_relay_config(state);
  // The hook may be unset, and then no sync is asked for.
  if (state.hooks.request_sync) state.hooks.request_sync(shell);
}

}  // namespace

StoreCommandResult get_memories(app::AppState& state) {
  std::vector<MemoryItem> copy;
  {
    auto memories = state.memory_store.lock();
    if (!memories) return std::unexpected(memory_lock_prefix + memories.error());
    // Copying under the lock lets the JSON be built after its release, so other users of the list
    // wait only for the copy.
    copy = (*memories)->items;
  }
  return memory_items_to_json(copy);
}

StoreCommandResult delete_memory(app::AppState& state, platform::Shell& shell, std::string_view id) {
  std::string label;
  {
    auto memories = state.memory_store.lock();
    if (!memories) return std::unexpected(memory_lock_prefix + memories.error());
    std::vector<MemoryItem>& items = (*memories)->items;
    const auto first = std::find_if(items.begin(), items.end(), [&](const MemoryItem& item) { return item.id == id; });
    // An unknown id is an answer, not an error: it returns before the save, the audit entry and
    // the sync request.
    if (first == items.end()) return nlohmann::ordered_json(false);
    // The label must be taken before the erase, which leaves `first` pointing at a removed or
    // shifted item.
    label = first_code_points(first->text, delete_label_length);
    // Goes through the whole list, so duplicates of the id disappear as well, not just the one
    // found above.
    std::erase_if(items, [&](const MemoryItem& item) { return item.id == id; });
    if (auto saved = save_memory_file(**memories); !saved) return std::unexpected(std::move(saved.error()));
  }
  state.audit("DELETE_MEMORY", "删 1 条：" + label);
  after_removal(state, shell, {std::string(id)});
  return nlohmann::ordered_json(true);
}

StoreCommandResult clear_memories(app::AppState& state, platform::Shell& shell) {
  std::vector<std::string> ids;
  {
    auto memories = state.memory_store.lock();
    if (!memories) return std::unexpected(memory_lock_prefix + memories.error());
    std::vector<MemoryItem>& items = (*memories)->items;
    ids.reserve(items.size());
    // The ids are gathered before the list is emptied because after_removal still needs them once
    // the lock is released.
    for (const MemoryItem& item : items) ids.push_back(item.id);
    items.clear();
    if (auto saved = save_memory_file(**memories); !saved) return std::unexpected(std::move(saved.error()));
  }
  state.audit("CLEAR_MEMORIES", "清空前 " + std::to_string(ids.size()) + " 条");
  after_removal(state, shell, ids);
  return nlohmann::ordered_json(nullptr);
}

}  // namespace tidemote::store
