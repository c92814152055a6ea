/*
 * Hands out the stored conversation as JSON and empties it on request. Clearing saves the empty
 * history, stamps the time in the relay record, saves that too and then asks for a sync; a failed
 * history save returns before the stamp.
 */
#include "store/chat_history_commands.h"

#include "app/app_state.h"
#include "app/time_text.h"
#include "store/chat_history.h"
#include "store/relay_config.h"

namespace tidemote::store {
namespace {

constexpr const char* chat_lock_prefix = "聊天记录锁失败: ";

}  // namespace

StoreCommandResult get_chat_history(app::AppState& state) {
  // Copied out so that the JSON is built after the chat lock is released.
  std::vector<ChatHistoryItem> copy;
  {
    auto chats = state.chat_store.lock();
    if (!chats) return std::unexpected(chat_lock_prefix + chats.error());
    copy = (*chats)->items;
  }
  return chat_history_items_to_json(copy);
}

StoreCommandResult clear_chat_history(app::AppState& state, platform::Shell& shell) {
  {
    auto chats = state.chat_store.lock();
    if (!chats) return std::unexpected(chat_lock_prefix + chats.error());
    (*chats)->items.clear();
    if (auto saved = save_chat_history(**chats); !saved) return std::unexpected(std::move(saved.error()));
  }
  // The relay lock ends with this statement, as it must: store_relay_config takes the same lock
  // next.
  if (auto relay = state.relay_state.lock()) (*relay)->relay_config.chat_cleared_at = app::now_iso_millis(state.clock);
  (void)store_relay_config(state);
  // The hook may be unset; clearing then succeeds without asking for a sync.
  if (state.hooks.request_sync) state.hooks.request_sync(shell);
  return nlohmann::ordered_json(nullptr);
}

}  // namespace tidemote::store
