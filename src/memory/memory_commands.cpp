/*
 * Answers the memory panel's requests to list, delete and clear memories. Both removals keep one
 * order: under the memory lock the stored list is replaced and the ids are noted as deleted, then
 * the lock is released, the audit line written, the relay configuration saved and a sync
 * requested. The small wrappers at the end fetch the state and arguments from a command call, and
 * the table ties them to their command names.
 */
#include "memory/memory_commands.h"

#include "base/code_points.h"
#include "state/app_state.h"
#include "state/names.h"
#include "state/store_relay_config.h"
#include "store/memory_store.h"
#include "store/relay_config.h"

namespace tidemote::memory {
namespace {

constexpr const char* memory_lock_prefix = "记忆锁失败: ";
// Counted in code points, not bytes, so a cut never splits a multi-byte character.
constexpr std::size_t delete_label_length = 40;

// Records the ids as deleted for sync. Called while the memory lock is still held,
// so a sync never sees the memories gone without their ids recorded (it would bring
// them back from the cloud).
void remember_deleted(state::AppState& state, const std::vector<std::string>& ids) {
  if (auto relay = state.relay_state.lock()) store::remember_deleted_memory_ids((*relay)->relay_config, ids);
}

// Saves the configuration with the ids and asks for a sync. A failed save does not
// undo the removal, but it is answered as the failure it is: ids that never reach
// disk would let a later sync bring the memories back.
std::expected<void, std::string> after_removal(state::AppState& state, platform::Shell& shell) {
  auto saved = state::store_relay_config(state);
  // Asked for even when the save failed; without a hook the step is skipped.
  if (state.hooks.request_sync) state.hooks.request_sync(shell);
  return saved;
}

}  // namespace

base::CommandResult get_memories(state::AppState& state) {
  std::vector<store::MemoryItem> copy;
  {
    auto memories = state.memory_store.lock();
    if (!memories) return std::unexpected(memory_lock_prefix + memories.error());
    // Copied so that the JSON is built after the lock is released.
    copy = (*memories)->items;
  }
  return store::memory_items_to_json(copy);
}

base::CommandResult delete_memory(state::AppState& state, platform::Shell& shell, std::string_view id) {
  std::string label;
  {
    auto memories = state.memory_store.lock();
    if (!memories) return std::unexpected(memory_lock_prefix + memories.error());
    const std::vector<store::MemoryItem>& items = (*memories)->items;
    const auto first =
        std::find_if(items.begin(), items.end(), [&](const store::MemoryItem& item) { return item.id == id; });
    // An unknown id is an answer, not an error: nothing is saved, audited or synced.
    if (first == items.end()) return nlohmann::ordered_json(false);
    // Taken before the replacement, because `first` points into the list that is about to change.
    // When several items share the id, the label is the first one's text.
    label = base::first_code_points(first->text, delete_label_length);
    std::vector<store::MemoryItem> kept = items;
    std::erase_if(kept, [&](const store::MemoryItem& item) { return item.id == id; });
    // A failure returns before the id is noted as deleted, so a removal that did not succeed is
    // not passed on to sync.
    if (auto saved = store::replace_memory_items(**memories, std::move(kept)); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    // Takes the relay lock inside the memory lock. Code that needs both must keep this order, or
    // two threads can wait for each other for ever.
    remember_deleted(state, {std::string(id)});
  }
  state.audit(state::audit_tag::delete_memory, "删 1 条：" + label);
  if (auto recorded = after_removal(state, shell); !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  return nlohmann::ordered_json(true);
}

base::CommandResult clear_memories(state::AppState& state, platform::Shell& shell) {
  std::vector<std::string> ids;
  {
    auto memories = state.memory_store.lock();
    if (!memories) return std::unexpected(memory_lock_prefix + memories.error());
    const std::vector<store::MemoryItem>& items = (*memories)->items;
    ids.reserve(items.size());
    // Collected first, since `items` refers to the live list and would no longer hold them after
    // the replacement.
    for (const store::MemoryItem& item : items) ids.push_back(item.id);
    if (auto saved = store::replace_memory_items(**memories, {}); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    remember_deleted(state, ids);
  }
  // An empty store comes through here too, with a count of 0.
  state.audit(state::audit_tag::clear_memories, "清空前 " + std::to_string(ids.size()) + " 条");
  if (auto recorded = after_removal(state, shell); !recorded) return std::unexpected(std::move(recorded.error()));
  return nlohmann::ordered_json(nullptr);
}

namespace {

state::CommandResult get_memories_command(state::CommandCall& call) {
  return state::with_state(call, [&](state::AppState& state) { return get_memories(state); });
}

state::CommandResult delete_memory_command(state::CommandCall& call) {
  return state::with_state(call, [&](state::AppState& state) -> state::CommandResult {
    auto id = call.text("id");
    if (!id) return std::unexpected(id.error());
    return delete_memory(state, call.shell(), *id);
  });
}

state::CommandResult clear_memories_command(state::CommandCall& call) {
  return state::with_state(call, [&](state::AppState& state) { return clear_memories(state, call.shell()); });
}

}  // namespace

state::CommandRows memory_commands() {
  // Static, so that a view of the rows stays valid after the return.
  static constexpr state::CommandEntry rows[] = {
      {"get_memories", state::CommandRun::on_loop, &get_memories_command},
      {"delete_memory", state::CommandRun::on_loop, &delete_memory_command},
      {"clear_memories", state::CommandRun::on_loop, &clear_memories_command},
  };
  return rows;
}

}  // namespace tidemote::memory
