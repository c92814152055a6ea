#pragma once
// The recent conversation that goes with a chat message: the history turns of the
// last seven days, the pet's own as "assistant" and every other role as "user".
#include <chrono>
#include <vector>

#include "chat/chat_messages.h"
#include "store/chat_history.h"

namespace tidemote::chat {

inline constexpr uint64_t chat_context_seconds = 7 * 24 * 3600;

std::vector<ChatRequestMessage> recent_conversation(const std::vector<store::ChatHistoryItem>& items,
                                                    std::chrono::system_clock::time_point now);

}  // namespace tidemote::chat
