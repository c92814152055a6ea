/*
 * Picks the stored messages recent enough to count as context and turns them into request
 * messages, keeping their order.
 */
#include "chat/chat_context.h"

#include "base/time_text.h"

namespace tidemote::chat {

std::vector<ChatRequestMessage> recent_conversation(const std::vector<store::ChatHistoryItem>& items,
                                                    std::chrono::system_clock::time_point now) {
  const uint64_t now_seconds = base::unix_seconds(now);
  // The subtraction is unsigned, so a clock earlier than the window's length is clamped to 0
  // instead of wrapping to a huge cutoff.
  const uint64_t cutoff_seconds = now_seconds > chat_context_seconds ? now_seconds - chat_context_seconds : 0;
  // History times are UTC texts of one fixed form, so byte order is time order.
  const std::string cutoff = base::format_datetime(cutoff_seconds);
  std::vector<ChatRequestMessage> messages;
  for (const store::ChatHistoryItem& item : items) {
    // An item exactly at the cutoff is kept.
    if (item.ts < cutoff) continue;
    if (item.role == "assistant") {
      messages.push_back(ChatRequestMessage{"assistant", item.text});
    } else {
      messages.push_back(user_message(item.text));
    }
  }
  return messages;
}

}  // namespace tidemote::chat
