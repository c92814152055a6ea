#pragma once
// The messages of a chat request: a role and either plain text or a list of parts
// (the text and an attached picture).
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tidemote::chat {

struct ChatTextPart {
  std::string text;
};
struct ChatImagePart {
  std::string url;  // a data URL, as the page sent it
};
using ChatContentPart = std::variant<ChatTextPart, ChatImagePart>;

struct ChatRequestMessage {
  std::string role;  // "system", "user" or "assistant"
  std::variant<std::string, std::vector<ChatContentPart>> content;
};

// Role "user" with the text as plain content.
ChatRequestMessage user_message(std::string text);

// The text of a message: its plain content, or its text parts joined.
std::string message_text(const ChatRequestMessage& message);

// [{"role":..., "content": "..." or [{"type":"text","text":...}, {"type":"image_url","image_url":{"url":...}}]}]
nlohmann::ordered_json chat_messages_json(const std::vector<ChatRequestMessage>& messages);

}  // namespace tidemote::chat
