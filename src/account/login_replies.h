#pragma once
// The relay's answers to the login requests, read leniently: every key optional,
// other keys ignored, null where a record may be absent.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json_read.h"
#include "base/json_value.h"
#include "relay/quota_records.h"

namespace tidemote::account {

struct RequestLinkResponse {
  bool ok = false;
  std::string request_id;
  std::string poll_token;
  uint64_t expires_in = 0;
};

struct AccountInfo {
  std::string email;
};

struct PollResponse {
  std::string status;
  std::optional<std::string> session_token;
  std::optional<AccountInfo> account;
  std::optional<relay::Limits> limits;
};

struct MeResponse {
  std::string email;
  std::optional<AccountInfo> account;
  std::optional<relay::Limits> limits;
};

base::ReadResult<RequestLinkResponse> read_request_link_response(const base::JsonValue& value);
base::ReadResult<PollResponse> read_poll_response(const base::JsonValue& value);
base::ReadResult<MeResponse> read_me_response(const base::JsonValue& value);

}  // namespace tidemote::account
