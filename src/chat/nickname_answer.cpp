/*
 * A refusal word outweighs agreement: "不好" holds both "好" and "不", so it gives false, as does an
 * empty message.
 */
#include "chat/nickname_answer.h"

#include <algorithm>

namespace tidemote::chat {

bool confirms_nickname(std::string_view message) {
  const auto contains = [message](std::string_view word) { return message.find(word) != std::string_view::npos; };
  return std::any_of(confirmation_words.begin(), confirmation_words.end(), contains) &&
         std::none_of(negation_words.begin(), negation_words.end(), contains);
}

}  // namespace tidemote::chat
