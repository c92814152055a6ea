/*
 * Builds the messages of a chat request, reads their text back and writes them as JSON. Content is
 * a variant, so each reader tries the plain string first and otherwise walks the parts.
 */
#include "chat/chat_messages.h"

namespace tidemote::chat {

ChatRequestMessage user_message(std::string text) { return ChatRequestMessage{"user", std::move(text)}; }

std::string message_text(const ChatRequestMessage& message) {
  if (const auto* text = std::get_if<std::string>(&message.content)) return *text;
  std::string joined;
  // With the string ruled out, the part list is the one alternative left, so std::get finds it.
  // Pictures add nothing to the joined text, and a message of pictures alone gives an empty
  // string.
  for (const ChatContentPart& part : std::get<std::vector<ChatContentPart>>(message.content)) {
    if (const auto* text_part = std::get_if<ChatTextPart>(&part)) joined += text_part->text;
  }
  return joined;
}

// Content keeps its shape: a string stays a string, and a list stays an array even with a single
// text part.
nlohmann::ordered_json chat_messages_json(const std::vector<ChatRequestMessage>& messages) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ChatRequestMessage& message : messages) {
    nlohmann::ordered_json item;
    item["role"] = message.role;
    if (const auto* text = std::get_if<std::string>(&message.content)) {
      item["content"] = *text;
    } else {
      nlohmann::ordered_json parts = nlohmann::ordered_json::array();
      for (const ChatContentPart& part : std::get<std::vector<ChatContentPart>>(message.content)) {
        nlohmann::ordered_json written;
        if (const auto* text_part = std::get_if<ChatTextPart>(&part)) {
          written["type"] = "text";
          written["text"] = text_part->text;
        } else {
          written["type"] = "image_url";
          written["image_url"] = {{"url", std::get<ChatImagePart>(part).url}};
        }
        parts.push_back(std::move(written));
      }
      item["content"] = std::move(parts);
    }
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace tidemote::chat
