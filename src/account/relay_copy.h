#pragma once
// The account calls' common steps: the relay state copied out under the relay lock,
// and a relay answer read as one of the login records.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "relay/relay_request.h"

namespace tidemote::state {
struct AppState;
}

namespace tidemote::account {

// The copy, or the lock's error text.
std::expected<relay::RelayAccess, std::string> copy_relay_access(state::AppState& state);

// call_relay_json, then the reply read with `reader`; a reply that does not read is
// "bad_response" with "中继响应解析失败: {}".
template <typename Record>
std::expected<Record, relay::RelayError> call_relay_record(const relay::RelayAccess& access, std::string_view method,
                                                           std::string_view path,
                                                           const std::optional<nlohmann::ordered_json>& body,
                                                           base::ReadResult<Record> (*reader)(const base::JsonValue&)) {
  auto value = relay::call_relay_json(access, method, path, body);
  if (!value) return std::unexpected(std::move(value.error()));
  auto record = reader(*value);
  if (!record) {
    return std::unexpected(relay::RelayError{"bad_response", "中继响应解析失败: " + record.error(), std::nullopt,
                                             std::nullopt, std::nullopt});
  }
  return std::move(*record);
}

}  // namespace tidemote::account
