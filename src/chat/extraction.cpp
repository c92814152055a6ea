/*
 * Asks the relay which memories a user message reveals and reads the candidates from its answer.
 * The request is sent in one call and its body read whole, with no streaming. The field tables
 * drive the reading: the response table reads the list, which reads each candidate through the
 * candidate table. Nothing is stored or filtered here; the caller gets typed candidates or a
 * RelayError.
 */
#include "chat/extraction.h"

#include <array>

#include "base/json_write.h"
#include "relay/relay_error.h"

namespace tidemote::chat {
namespace {

using base::FieldReader;
using base::JsonValue;
using base::ReadResult;

// The JSON name "type" lands in `kind`. Type and text are marked required, while status and
// state_key may be left out, as they matter only for memories of kind state.
const std::array<FieldReader<ExtractedMemory>, 4> extracted_memory_fields = {
    base::field("type", &ExtractedMemory::kind, store::read_memory_kind, true),
    base::field("text", &ExtractedMemory::text, base::read_text, true),
    base::field("status", &ExtractedMemory::status, store::read_optional_memory_status),
    base::field("state_key", &ExtractedMemory::state_key, base::read_optional_text),
};

ReadResult<ExtractedMemory> read_extracted_memory(const JsonValue& value) {
  return base::read_record<ExtractedMemory>(value, "struct ExtractedMemory", extracted_memory_fields,
                                            ExtractedMemory{});
}

ReadResult<std::vector<ExtractedMemory>> read_extracted_memories(const JsonValue& value) {
  return base::read_list<ExtractedMemory>(value, read_extracted_memory);
}

// Neither field is marked required, so an answer without memories can still be read, and its list
// stays empty.
const std::array<FieldReader<ExtractResponse>, 2> extract_response_fields = {
    base::field("memories", &ExtractResponse::memories, read_extracted_memories),
    base::field("usage", &ExtractResponse::usage, relay::read_usage),
};

}  // namespace

// Text that is not JSON and JSON of the wrong shape both come back as an error string, which
// request_extraction wraps as "bad_response".
ReadResult<ExtractResponse> read_extract_response_json(std::string_view text) {
  auto value = base::parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return base::read_record<ExtractResponse>(*value, "struct ExtractResponse", extract_response_fields,
                                            ExtractResponse{});
}

// The message has a field of its own beside the context, which is written in the same form as the
// messages of a chat request.
nlohmann::ordered_json extract_request_json(const relay::RelayAccess& access, std::string_view message,
                                            const std::vector<ChatRequestMessage>& context) {
  nlohmann::ordered_json body;
  body["device_id"] = access.device_id;
  body["message"] = message;
  body["context"] = chat_messages_json(context);
  return body;
}

std::expected<ExtractResponse, relay::RelayError> request_extraction(const relay::RelayAccess& access,
                                                                     std::string_view message,
                                                                     const std::vector<ChatRequestMessage>& context) {
  const auto offline = [](const std::string& text) {
    return std::unexpected(relay::make_offline_error("连不上中继（抽取）：" + text));
  };
  relay::HttpRequest request;
  request.method = "POST";
  request.url = relay::relay_url(access.base_url, "/v1/extract");
  relay::add_relay_headers(request, access);
  auto body = base::write_compact(extract_request_json(access, message, context));
  // A body that cannot be written is answered as offline, because no request has left yet.
  if (!body) return offline(body.error());
  request.body = std::move(*body);
  request.headers.push_back({"Content-Type", "application/json"});

  auto response = access.client.send(request);
  if (!response) {
    // The stage splits transport failures in two: one while sending means the relay was not
    // reached, a later one means its answer could not be read. In the second case there is no
    // response to take the status from, so it comes from the transport error.
    if (response.error().stage == relay::TransportError::Stage::sending) return offline(response.error().text);
    return std::unexpected(relay::RelayError{"relay_error", "读抽取响应失败: " + response.error().text, std::nullopt,
                                             response.error().status, std::nullopt});
  }
  const uint16_t status = response->head.status;
  // The status is judged before the body is parsed, since an error body has another shape and
  // would otherwise be reported as "bad_response", hiding the relay's own error.
  if (!relay::is_success_status(status)) return std::unexpected(relay::parse_relay_error(status, response->body));
  auto read = read_extract_response_json(response->body);
  if (!read) {
    return std::unexpected(
        relay::RelayError{"bad_response", "抽取响应解析失败: " + read.error(), std::nullopt, status, std::nullopt});
  }
  return std::move(*read);
}

}  // namespace tidemote::chat
