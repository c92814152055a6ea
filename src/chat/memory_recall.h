#pragma once
// Which remembered facts go with a chat message: those that share character pairs
// with it, open states first; when the message asks how the user is doing, open
// states come along even without a shared pair.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "store/memory_store.h"

namespace tidemote::chat {

inline constexpr std::size_t recalled_memory_limit = 3;
inline constexpr std::array<std::string_view, 9> wellbeing_words = {"怎么样", "身体", "好点", "好些", "感觉",
                                                                    "还好吗", "舒服", "难受", "状态"};

// The texts of up to three memories, best first. Empty when the message has fewer
// than two characters.
std::vector<std::string> recall_memories(const std::vector<store::MemoryItem>& items, std::string_view message);

}  // namespace tidemote::chat
