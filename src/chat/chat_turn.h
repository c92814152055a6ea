#pragma once
// One chat turn: the system prompt, the conversation and the remembered facts go to
// the relay's chat endpoint with streaming on; a streamed reply is shown piece by
// piece through "chat-chunk" events, a plain one arrives whole. Either way the
// result is the finished reply with its token counts and quota, or a RelayError.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "chat/chat_messages.h"
#include "relay/quota_records.h"
#include "relay/relay_error.h"
#include "relay/relay_request.h"
#include "store/chat_history.h"

namespace tidemote::platform {
class Shell;
}

namespace tidemote::chat {

inline constexpr std::string_view chat_model = "MiniMax-M3.1-Flash";
inline constexpr int chat_max_tokens = 300;

// A reply is kept to what the chat history holds: it is cut at that many characters,
// and the pages are shown the same cut text. A stream is read no further than this
// many bytes: a character takes at most 12 bytes escaped in JSON, and framing a
// piece of one character as an event adds some 20, so this is a few times what the
// longest kept reply can take, far beyond any reply asked to stay short.
inline constexpr std::size_t longest_reply_characters = store::chat_content_limit;
inline constexpr std::size_t longest_reply_stream_bytes = longest_reply_characters * 128;

struct ChatResponse {
  std::string reply;
  relay::Usage usage;
  relay::Limits limits;
  std::string model;
};

// A reply that was not streamed: `reply` required, `usage`, `limits`, `model` optional, none null.
base::ReadResult<ChatResponse> read_chat_response_json(std::string_view text);

std::string chat_url(std::string_view base_url);

// The request body: device_id, model, messages (the system prompt first),
// memory_context, stream, max_tokens, stats_opt_in, in this order.
nlohmann::ordered_json chat_request_json(const relay::RelayAccess& access,
                                         const std::vector<ChatRequestMessage>& messages,
                                         const std::vector<std::string>& memory_texts, std::string_view soul);

// Posts the turn and reads the reply. Every non-empty streamed piece is emitted as
// "chat-chunk" {"delta": piece} through `shell` as soon as its line is complete.
// The reply, streamed or whole, is cut at longest_reply_characters; the pieces shown
// are cut alike, and a stream that runs past longest_reply_stream_bytes is ended
// there with the reply read so far.
std::expected<ChatResponse, relay::RelayError> request_chat_reply(const relay::RelayAccess& access,
                                                                  const std::vector<ChatRequestMessage>& messages,
                                                                  const std::vector<std::string>& memory_texts,
                                                                  std::string_view soul, platform::Shell& shell);

}  // namespace tidemote::chat
