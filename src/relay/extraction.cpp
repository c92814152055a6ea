/*
 * Sends one message with its context to the relay and turns the reply into extracted memories. The
 * tables tie JSON keys to struct members and their readers, and they nest: the response table
 * reads its list through the memory table. `request_extraction` runs the whole exchange and turns
 * a failure at each stage into a `RelayError` that tells the stages apart.
 */
#include "relay/extraction.h"

#include <array>

#include "store/json_write.h"

namespace tidemote::relay {
namespace {

using store::FieldReader;
using store::JsonValue;
using store::ReadResult;

// The array length is written out, so a new row needs it raised as well.
const std::array<FieldReader<ExtractedMemory>, 4> extracted_memory_fields = {
    store::field("type", &ExtractedMemory::kind, store::read_memory_kind, true),
    store::field("text", &ExtractedMemory::text, store::read_text, true),
    store::field("status", &ExtractedMemory::status, store::read_optional_memory_status),
    store::field("state_key", &ExtractedMemory::state_key, store::read_optional_text),
};

ReadResult<ExtractedMemory> read_extracted_memory(const JsonValue& value) {
  return store::read_record<ExtractedMemory>(value, "struct ExtractedMemory", extracted_memory_fields,
                                             ExtractedMemory{});
}

ReadResult<std::vector<ExtractedMemory>> read_extracted_memories(const JsonValue& value) {
  return store::read_list<ExtractedMemory>(value, read_extracted_memory);
}

const std::array<FieldReader<ExtractResponse>, 2> extract_response_fields = {
    store::field("memories", &ExtractResponse::memories, read_extracted_memories),
    store::field("usage", &ExtractResponse::usage, read_usage),
};

// A status such as 302 that reaches this point is handled as a relay error, not as a reply to
// read.
bool is_success(uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

ReadResult<ExtractResponse> read_extract_response_json(std::string_view text) {
  auto value = store::parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return store::read_record<ExtractResponse>(*value, "struct ExtractResponse", extract_response_fields,
                                             ExtractResponse{});
}

// The keys go out in the order they are set here, since `ordered_json` keeps insertion order.
nlohmann::ordered_json extract_request_json(const RelayAccess& access, std::string_view message,
                                            const std::vector<ChatRequestMessage>& context) {
  nlohmann::ordered_json body;
  body["device_id"] = access.device_id;
  body["message"] = message;
  body["context"] = chat_messages_json(context);
  return body;
}

std::expected<ExtractResponse, RelayError> request_extraction(const RelayAccess& access, std::string_view message,
                                                              const std::vector<ChatRequestMessage>& context) {
  // Shared by the two failures that come before any reply: a body that cannot be written as JSON,
  // and a transport error while sending.
  const auto offline = [](const std::string& text) {
    return std::unexpected(make_offline_error("连不上中继（抽取）：" + text));
  };
  HttpRequest request;
  request.method = "POST";
  request.url = relay_url(access.base_url, "/v1/extract");
  add_relay_headers(request, access);
  auto body = store::write_compact(extract_request_json(access, message, context));
  if (!body) return offline(body.error());
  request.body = std::move(*body);
  request.headers.push_back({"Content-Type", "application/json"});

  auto response = access.client.send(request);
  if (!response) {
    // The stage decides the kind of error. A failure while sending is reported as offline; a later
    // one means the reply broke off while being read, so it becomes "relay_error" and keeps the
    // status that came with it, if there was one.
    if (response.error().stage == TransportError::Stage::sending) return offline(response.error().text);
    return std::unexpected(RelayError{"relay_error", "读抽取响应失败: " + response.error().text, std::nullopt,
                                      response.error().status, std::nullopt});
  }
  const uint16_t status = response->head.status;
  if (!is_success(status)) return std::unexpected(parse_relay_error(status, response->body));
  auto read = read_extract_response_json(response->body);
  // The relay reported success but its body does not fit the tables. The error keeps the real
  // status, so a "bad_response" may well carry 200.
  if (!read) {
    return std::unexpected(
        RelayError{"bad_response", "抽取响应解析失败: " + read.error(), std::nullopt, status, std::nullopt});
  }
  // The move is needed to avoid a copy: the value sits inside an `expected` with another error
  // type, so returning it does not move it by itself.
  return std::move(*read);
}

}  // namespace tidemote::relay
