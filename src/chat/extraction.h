#pragma once
// The extraction call after a chat reply: the user's message and the recent
// conversation go to "/v1/extract"; the relay answers with a few memory candidates.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "chat/chat_messages.h"
#include "relay/quota_records.h"
#include "relay/relay_error.h"
#include "relay/relay_request.h"
#include "store/memory_store.h"

namespace tidemote::chat {

struct ExtractedMemory {
  store::MemoryKind kind = store::MemoryKind::unknown;  // the reply's "type"
  std::string text;
  std::optional<store::MemoryStatus> status;
  std::optional<std::string> state_key;
};

struct ExtractResponse {
  std::vector<ExtractedMemory> memories;
  relay::Usage usage;
};

base::ReadResult<ExtractResponse> read_extract_response_json(std::string_view text);

// {device_id, message, context}
nlohmann::ordered_json extract_request_json(const relay::RelayAccess& access, std::string_view message,
                                            const std::vector<ChatRequestMessage>& context);

// POST "/v1/extract". Failures: "offline" ("连不上中继（抽取）：…"), "relay_error" for an
// unreadable body ("读抽取响应失败: …"), the relay's error for a status outside 200 to
// 299, "bad_response" for a reply that is not an ExtractResponse ("抽取响应解析失败: …").
std::expected<ExtractResponse, relay::RelayError> request_extraction(const relay::RelayAccess& access,
                                                                     std::string_view message,
                                                                     const std::vector<ChatRequestMessage>& context);

}  // namespace tidemote::chat
