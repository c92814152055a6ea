#include "chat/chat_history_commands.h"

#include <optional>
#include <string>

#include "base/time_text.h"
#include "state/app_state.h"
#include "state/store_relay_config.h"
#include "store/chat_history.h"
#include "store/relay_config.h"

namespace tidemote::chat {
namespace {

constexpr const char* chat_lock_prefix = "聊天记录锁失败: ";

// Puts back the clearing moment that stood before `cleared_at`, unless another
// clearing has been recorded since.
void take_back_clearing(state::AppState& state, const std::string& cleared_at,
                        const std::optional<std::string>& cleared_before) {
  if (!cleared_before) return;
  auto relay = state.relay_state.lock();
  if (!relay || (*relay)->relay_config.chat_cleared_at != cleared_at) return;
  (*relay)->relay_config.chat_cleared_at = *cleared_before;
}

}  // namespace

base::CommandResult get_chat_history(state::AppState& state) {
  std::vector<store::ChatHistoryItem> copy;
  {
    auto chats = state.chat_store.lock();
    if (!chats) return std::unexpected(chat_lock_prefix + chats.error());
    copy = (*chats)->items;
  }
  return store::chat_history_items_to_json(copy);
}

base::CommandResult clear_chat_history(state::AppState& state, platform::Shell& shell) {
  // The clearing moment is recorded before the history goes: a sync in between then
  // drops the old items by it, and never sees them gone without it (it would bring
  // them back from the cloud).
  const std::string cleared_at = base::now_iso_millis(state.clock);
  std::optional<std::string> cleared_before;
  if (auto relay = state.relay_state.lock()) {
    cleared_before = (*relay)->relay_config.chat_cleared_at;
    (*relay)->relay_config.chat_cleared_at = cleared_at;
  }
  std::expected<void, std::string> cleared;
  {
    auto chats = state.chat_store.lock();
    if (chats) {
      cleared = store::replace_chat_items(**chats, {});
    } else {
      cleared = std::unexpected(chat_lock_prefix + chats.error());
    }
  }
  if (!cleared) {
    // The history stays as it is on disk, and so does the moment of the last
    // clearing: standing alone, it would let a later sync drop what was kept here.
    take_back_clearing(state, cleared_at, cleared_before);
    return std::unexpected(std::move(cleared.error()));
  }
  // The clearing moment must reach disk, or a later sync brings the history back:
  // a failure is answered as one (the history stays cleared).
  auto saved = state::store_relay_config(state);
  if (state.hooks.request_sync) state.hooks.request_sync(shell);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return nlohmann::ordered_json(nullptr);
}

}  // namespace tidemote::chat
