#pragma once
// A wish to be called by another name, as the extraction reports it: a preference
// whose text begins with "用户希望被称为". Before it becomes a question to the user it
// passes a gate: it is dropped when the name is the current one, or when the pet
// already uses the name and the user did not clearly ask for it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/extraction.h"

namespace tidemote::chat {

inline constexpr std::string_view nickname_signal_prefix = "用户希望被称为";

bool is_nickname_signal(const ExtractedMemory& memory);
// The proposed name: the text after the prefix, trimmed, without trailing
// punctuation and blanks. Empty when the memory is no signal or names nobody.
std::string nickname_signal_name(const ExtractedMemory& memory);

// The user's own message asks for the name: an introducer word ("叫我", "我叫",
// "称呼我", "喊我", "以后叫我"), then optional filler (blanks, punctuation, "是", "为",
// opening quotes), then the name.
bool message_requests_name(std::string_view message, std::string_view name);

// One of the pet's texts already uses the name as a form of address: it stands at
// the start or end, after a line feed, blank or sentence end, or before punctuation
// or a particle such as "你", "呀", "哦", "啊".
bool text_uses_name(std::string_view text, std::string_view name);

// The texts of the "assistant" messages of the context, in order.
std::vector<std::string> assistant_texts(const std::vector<ChatRequestMessage>& context);

}  // namespace tidemote::chat
