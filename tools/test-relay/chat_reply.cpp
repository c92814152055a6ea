/*
 * Builds the relay's answer text from a chat request, and the JSON or server-sent events that
 * carry it. The request side finds the last user message, and compose_reply quotes its text and
 * the first memory. The text can then be cut by split_characters and framed piece by piece with
 * delta_event, closed by stream_end_events, or sent whole through whole_reply_json. Both forms
 * share the same usage and limits fields.
 */
#include "chat_reply.h"

namespace tidemote::test_relay {
namespace {

// Reads the length of a UTF-8 character from the high bits of its first byte: 0xE5 is 1110 0101,
// so it starts three bytes. A stray continuation byte counts as one, which keeps the callers'
// loops moving on malformed text.
std::size_t character_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

std::size_t count_characters(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += character_length(static_cast<unsigned char>(text[at]))) ++count;
  return count;
}

// Searches from the end, so later assistant messages are passed over. The pointer leads into
// request and is valid only while that object lives unchanged.
const nlohmann::json* last_user_message(const nlohmann::json& request) {
  const auto messages = request.find("messages");
  if (messages == request.end() || !messages->is_array()) return nullptr;
  for (auto message = messages->rbegin(); message != messages->rend(); ++message) {
    if (message->is_object() && message->value("role", "") == "user") return &*message;
  }
  return nullptr;
}

// Adds the ellipsis only when something was cut: with a limit of 12, a text of 12 characters stays
// as it is and one of 13 becomes its first 12 plus "…".
std::string shortened(const std::string& text, std::size_t characters) {
  const auto pieces = split_characters(text, characters);
  if (pieces.empty()) return "";
  return pieces.size() == 1 ? pieces[0] : pieces[0] + "…";
}

}  // namespace

std::string last_user_text(const nlohmann::json& request) {
  const nlohmann::json* message = last_user_message(request);
  if (message == nullptr || !message->contains("content")) return "";
  const nlohmann::json& content = message->at("content");
  if (content.is_string()) return content.get<std::string>();
  // Content given as a list of parts has its text parts joined with nothing between them; content
  // of another type yields "".
  std::string text;
  if (content.is_array()) {
    for (const auto& part : content) {
      if (part.is_object() && part.value("type", "") == "text") text += part.value("text", "");
    }
  }
  return text;
}

bool last_user_message_has_image(const nlohmann::json& request) {
  const nlohmann::json* message = last_user_message(request);
  if (message == nullptr || !message->contains("content") || !message->at("content").is_array()) return false;
  for (const auto& part : message->at("content")) {
    if (part.is_object() && part.value("type", "") == "image_url") return true;
  }
  return false;
}

std::string compose_reply(const nlohmann::json& request) {
  const std::string text = last_user_text(request);
  std::string reply;
  // The image reply is used only when there is no text; a message with both is answered by its
  // text.
  if (text.empty() && last_user_message_has_image(request)) {
    reply = "这张图我看到啦，好有意思！";
  } else if (text.empty()) {
    reply = "嗯？主人想说什么呀～";
  } else {
    reply = "收到～你说「" + shortened(text, 12) + "」，我认真听着呢。";
  }
  const auto memories = request.find("memory_context");
  if (memories != request.end() && memories->is_array() && !memories->empty() && memories->at(0).is_string()) {
    reply += "我还记得：" + shortened(memories->at(0).get<std::string>(), 20) + "。";
  }
  reply += "有什么我能帮忙的，随时叫我！";
  return reply;
}

std::vector<std::string> split_characters(const std::string& text, std::size_t characters) {
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t in_piece = 0;
  // The step is a whole character, so no piece ends inside one. Five characters cut by two give
  // pieces of 2, 2 and 1, and empty text gives no pieces.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = character_length(static_cast<unsigned char>(text[at]));
    piece.append(text, at, length);
    at += length;
    if (++in_piece == characters) {
      pieces.push_back(std::move(piece));
      // A moved-from string has an unspecified value, so it is cleared before the next piece is
      // gathered.
      piece.clear();
      in_piece = 0;
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

TokenCounts count_tokens(const nlohmann::json& request, const std::string& reply) {
  // About two characters a token, as a rough stand-in for a tokenizer.
  const std::size_t prompt_characters = count_characters(request.dump());
  // The prompt count covers the whole request as JSON text, keys and punctuation included. Adding
  // 1 keeps both counts above zero: 10 characters give 6 tokens, an empty reply gives 1.
  return {static_cast<uint32_t>(prompt_characters / 2 + 1), static_cast<uint32_t>(count_characters(reply) / 2 + 1)};
}

std::string delta_event(const std::string& piece) {
  // dump escapes line breaks, so a piece cannot end the event early. It throws on invalid UTF-8,
  // so a piece must hold whole characters.
  return "data: " + nlohmann::json{{"delta", piece}}.dump() + "\n\n";
}

namespace {
nlohmann::ordered_json usage_json(const TokenCounts& tokens) {
  nlohmann::ordered_json usage;
  usage["prompt_tokens"] = tokens.prompt_tokens;
  usage["completion_tokens"] = tokens.completion_tokens;
  usage["total_tokens"] = tokens.prompt_tokens + tokens.completion_tokens;
  return usage;
}
}  // namespace

std::string done_event(const TokenCounts& tokens, const Quota& quota) {
  nlohmann::ordered_json done;
  done["done"] = true;
  done["usage"] = usage_json(tokens);
  done["limits"] = limits_json(quota);
  done["model"] = chat_model;
  return "data: " + done.dump() + "\n\n";
}

std::string end_marker_event() { return "data: [DONE]\n\n"; }

std::string stream_end_events(const TokenCounts& tokens, const Quota& quota) {
  return done_event(tokens, quota) + end_marker_event();
}

nlohmann::ordered_json whole_reply_json(const std::string& reply, const TokenCounts& tokens, const Quota& quota) {
  nlohmann::ordered_json body;
  body["reply"] = reply;
  body["usage"] = usage_json(tokens);
  body["limits"] = limits_json(quota);
  body["model"] = chat_model;
  return body;
}

}  // namespace tidemote::test_relay
