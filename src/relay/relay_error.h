#pragma once
// The one failure record of every relay call, and how an error reply of the relay
// becomes one. Callers switch on `code`: "offline", "relay_error", "bad_response",
// "auth_required", "rate_limited", "daily_quota_exceeded", or any code the relay
// put in its error object.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "relay/quota_records.h"

namespace tidemote::relay {

struct RelayError {
  std::string code;
  std::string message;
  std::optional<uint64_t> retry_after_seconds;
  std::optional<uint16_t> http_status;  // absent when no reply arrived
  std::optional<Limits> limits;
  friend bool operator==(const RelayError&, const RelayError&) = default;
};

// The error object inside a relay error reply.
struct RelayErrorBody {
  std::string code;
  std::string message;
  std::optional<uint64_t> retry_after_seconds;
};

base::ReadResult<RelayErrorBody> read_relay_error_body_json(std::string_view text);

// Code "offline" with this message and nothing else.
RelayError make_offline_error(std::string message);

// Whether a reply's status is a success (200 to 299); anything else is an error reply.
inline bool is_success_status(uint16_t status) { return status >= 200 && status <= 299; }

// An error reply (a status outside 200 to 299) as a RelayError. A body that is not
// the relay's error record falls back on the status: "auth_required" for 401,
// "rate_limited" for 429, "relay_error" otherwise.
RelayError parse_relay_error(uint16_t status, std::string_view body);

}  // namespace tidemote::relay
