#pragma once
// Building and sending relay requests: the request URL, the two relay headers and
// JSON bodies, with every failure folded into a RelayError.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_value.h"
#include "relay/relay_client.h"
#include "relay/relay_error.h"

namespace tidemote::relay {

// What one relay call needs from the relay state: copied under the relay lock, so
// the call itself runs without holding it.
struct RelayAccess {
  std::string base_url;  // the effective relay base URL
  std::string device_id;
  std::optional<std::string> session_token;
  RelayClient client;
  bool stats_allowed = false;
};

// Logged in: a session token that is not blank.
bool has_session_token(const std::optional<std::string>& token);

// The base URL with every trailing "/" removed, then the path.
std::string relay_url(std::string_view base_url, std::string_view path);

// Whether requests to this relay carry the stored bearer token: one is stored, it is
// not blank, and the base URL may carry it (https, or http to loopback).
bool sends_bearer_token(const RelayAccess& access);

// Logged in, but the relay address would not carry the token (plain http to another
// host): the relay cannot know the user, so a call that needs the login is not made
// and the user is told that the address must use https.
bool withholds_session_token(const RelayAccess& access);

// The token a request with this access carries: none when it goes without one. An
// answer to a request is about this token only (a newer login is not its business).
std::optional<std::string> token_sent(const RelayAccess& access);

// X-Tidemote-Device always; Authorization "Bearer <token trimmed>" when a token is
// stored, is not blank, and the request URL may carry it (https, or http to loopback).
void add_relay_headers(HttpRequest& request, const RelayAccess& access);

struct RelayReply {
  uint16_t status = 0;
  base::JsonValue value;  // {} for an empty or blank body
};

// Sends `method` to the path ("/v1/...") with an optional JSON body and reads the
// reply as JSON, whatever its status; the caller judges the status.
std::expected<RelayReply, RelayError> relay_request(const RelayAccess& access, std::string_view method,
                                                    std::string_view path,
                                                    const std::optional<nlohmann::ordered_json>& body);

// relay_request plus the status rule: a status outside 200 to 299 becomes
// parse_relay_error of the reply written back as compact JSON.
std::expected<base::JsonValue, RelayError> call_relay_json(const RelayAccess& access, std::string_view method,
                                                           std::string_view path,
                                                           const std::optional<nlohmann::ordered_json>& body);

}  // namespace tidemote::relay
