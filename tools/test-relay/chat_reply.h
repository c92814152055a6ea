#pragma once
// The test relay's chat replies: a short, friendly text made from the request, cut
// into pieces and framed as server-sent events the way the real relay frames them.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "relay_accounts.h"

namespace tidemote::test_relay {

inline constexpr const char* chat_model = "MiniMax-M3.1-Flash";

// The text of the last user message of a chat request ("" when there is none).
std::string last_user_text(const nlohmann::json& request);
bool last_user_message_has_image(const nlohmann::json& request);

// A plausible pet reply to the request: it answers the last user message and
// mentions the first remembered fact when the request carried one.
std::string compose_reply(const nlohmann::json& request);

// Splits UTF-8 text into pieces of at most `characters` characters each.
std::vector<std::string> split_characters(const std::string& text, std::size_t characters);

struct TokenCounts {
  uint32_t prompt_tokens = 0;
  uint32_t completion_tokens = 0;
};
TokenCounts count_tokens(const nlohmann::json& request, const std::string& reply);

// "data: {\"delta\":...}\n\n"
std::string delta_event(const std::string& piece);
// "data: {\"done\":true,\"usage\":...,\"limits\":...,\"model\":...}\n\n"
std::string done_event(const TokenCounts& tokens, const Quota& quota);
// "data: [DONE]\n\n"
std::string end_marker_event();
// The stream's close: the done record, then [DONE]. Written at once, and with the
// body's end, as the relay ends a reply once the model has finished.
std::string stream_end_events(const TokenCounts& tokens, const Quota& quota);

// The reply when the request asked for no stream: {reply, usage, limits, model}.
nlohmann::ordered_json whole_reply_json(const std::string& reply, const TokenCounts& tokens, const Quota& quota);

}  // namespace tidemote::test_relay
