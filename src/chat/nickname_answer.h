#pragma once
// Whether a chat message says yes to the nickname the pet just asked about: it holds
// a word of agreement and none of refusal (plain substring tests, case-sensitive).
#include <array>
#include <string_view>

namespace tidemote::chat {

inline constexpr std::array<std::string_view, 17> confirmation_words = {
    "好",     "可以",   "行",     "嗯",   "OK",   "ok",   "就这么叫", "当然",    "好啊",
    "没问题", "就这样", "可以的", "行啊", "嗯嗯", "好的", "同意",     "就叫这个"};
inline constexpr std::array<std::string_view, 3> negation_words = {"不", "别", "不要"};

bool confirms_nickname(std::string_view message);

}  // namespace tidemote::chat
