/*
 * Turns a RelayAccess into one HTTP exchange and its outcome into JSON or a RelayError.
 * call_relay_json rests on relay_request, which builds the URL, adds the headers, writes the body,
 * sends and parses. The token helpers answer from the same two tests, a token that is not blank
 * and an address that may carry it, so callers can learn beforehand what a request would carry. No
 * lock is taken here.
 */
#include "relay/relay_request.h"

#include "base/json_write.h"
#include "base/unicode_text.h"
#include "relay/bearer_policy.h"

namespace tidemote::relay {

bool has_session_token(const std::optional<std::string>& token) { return token && !base::trim(*token).empty(); }

// The path must bring its own leading "/", since none is added: "host//" and "/v1/x" give
// "host/v1/x".
std::string relay_url(std::string_view base_url, std::string_view path) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  std::string url(base_url);
  url.append(path);
  return url;
}

bool sends_bearer_token(const RelayAccess& access) {
  return has_session_token(access.session_token) && may_carry_bearer_token(relay_url(access.base_url, "/"));
}

bool withholds_session_token(const RelayAccess& access) {
  return has_session_token(access.session_token) && !sends_bearer_token(access);
}

// Hands the token back as stored, while the header carries it trimmed.
std::optional<std::string> token_sent(const RelayAccess& access) {
  return sends_bearer_token(access) ? access.session_token : std::nullopt;
}

void add_relay_headers(HttpRequest& request, const RelayAccess& access) {
  request.headers.push_back({"X-Tidemote-Device", access.device_id});
  if (!has_session_token(access.session_token)) return;
  // Tests the URL of this very request, so request.url must be set before this function is called.
  if (!may_carry_bearer_token(request.url)) return;
  request.headers.push_back({"Authorization", "Bearer " + std::string(base::trim(*access.session_token))});
}

std::expected<RelayReply, RelayError> relay_request(const RelayAccess& access, std::string_view method,
                                                    std::string_view path,
                                                    const std::optional<nlohmann::ordered_json>& body) {
  const auto offline = [&](const std::string& text) {
    return std::unexpected(make_offline_error("连不上中继（" + std::string(path) + "）：" + text));
  };
  HttpRequest request;
  request.method = std::string(method);
  request.url = relay_url(access.base_url, path);
  add_relay_headers(request, access);
  if (body) {
    auto text = base::write_compact(*body);
    // Nothing has been sent yet; a body that cannot be written is reported under the same code as
    // an unreachable relay.
    if (!text) return offline(text.error());
    request.body = std::move(*text);
    if (!request.has_header("Content-Type")) request.headers.push_back({"Content-Type", "application/json"});
  }

  auto response = access.client.send(request);
  if (!response) {
    // Only a failure while sending counts as offline. A later one means the exchange had begun, so
    // it becomes "relay_error" and keeps the status if one was known.
    if (response.error().stage == TransportError::Stage::sending) return offline(response.error().text);
    return std::unexpected(RelayError{"relay_error", "读中继响应失败: " + response.error().text, std::nullopt,
                                      response.error().status, std::nullopt});
  }
  const uint16_t status = response->head.status;
  // A blank body is not a parse failure: a 204 succeeds with {}, and a blank 401 still reaches
  // parse_relay_error as "{}".
  if (base::trim(response->body).empty()) return RelayReply{status, base::JsonValue::object({})};
  auto value = base::parse_json(response->body);
  if (!value) {
    // Parsing comes before the status is judged, so a 502 with an HTML page ends as "bad_response"
    // carrying 502.
    return std::unexpected(
        RelayError{"bad_response", "中继响应解析失败: " + value.error(), std::nullopt, status, std::nullopt});
  }
  return RelayReply{status, std::move(*value)};
}

std::expected<base::JsonValue, RelayError> call_relay_json(const RelayAccess& access, std::string_view method,
                                                           std::string_view path,
                                                           const std::optional<nlohmann::ordered_json>& body) {
  auto reply = relay_request(access, method, path, body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!is_success_status(reply->status)) {
    // The replace handler puts U+FFFD for invalid UTF-8; the default one would throw out of a
    // function that reports failures by value.
    const std::string text = reply->value.to_nlohmann().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::unexpected(parse_relay_error(reply->status, text));
  }
  return std::move(reply->value);
}

}  // namespace tidemote::relay
