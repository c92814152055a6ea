// Relay requests over real HTTP to the local test relay: headers, bodies, and how
// every kind of failure becomes a RelayError.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "relay/bearer_policy.h"
#include "relay/relay_client.h"
#include "relay/relay_request.h"
#include "support/test_relay_fixture.h"

namespace tidemote::relay {
namespace {

using testing::TestRelayFixture;

// A loopback port on which nothing listens: bound once to learn a free number, then released.
int unused_port() {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which asks the kernel to pick a free one at bind;
  // getsockname then reads back which it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reads this as the size of the buffer before writing the real length to it, so it
  // must be set first.
  socklen_t length = sizeof address;
  ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(descriptor);
  // The socket calls keep the port in network byte order, while the URL needs the ordinary number.
  return ntohs(address.sin_port);
}

// The standard time limits, with a quick one only for what the relay holds on purpose.
RelayAccess access_to(const std::string& base_url, std::optional<std::string> token = "token-1",
                      testing::HeldByRelay held = testing::HeldByRelay::nothing) {
  // The device id is fixed; a test that needs another one changes it on the returned access.
  return RelayAccess{base_url, "device-1", std::move(token), testing::relay_client(held), false};
}

// Gives each test a relay of its own, so recorded requests and faults do not carry over from one
// test to the next.
class RelayRequestTest : public ::testing::Test {
 protected:
  // Matches the default token of access_to, so calls count as signed in unless a test passes
  // another.
  RelayRequestTest() { relay.add_session("token-1"); }
  TestRelayFixture relay;
};

TEST_F(RelayRequestTest, SendsDeviceBearerUserAgentAndCompactJsonBody) {
  nlohmann::ordered_json body;
  // The keys are added out of alphabetical order on purpose: ordered_json keeps the order of
  // insertion, whereas plain nlohmann::json would sort them and break the body check below.
  body["zeta"] = "冰美式";
  body["alpha"] = 1;
  // The surplus slashes and the blanks around the token must both be gone on arrival: the route is
  // still found, and the header reads "Bearer token-1".
  const auto reply = relay_request(access_to(relay.base_url() + "//", "  token-1\t"), "POST", "/v1/want-more", body);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->status, 200);

  const auto received = relay.requests_to("/v1/want-more");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].device_id, "device-1");
  EXPECT_EQ(received[0].authorization, "Bearer token-1");
  EXPECT_EQ(received[0].content_type, "application/json");
  // The whole string is compared, so a new version or engine name in the client needs a change
  // here too.
  EXPECT_EQ(received[0].user_agent, "tidemote/0.2.0 (WebKitGTK)");
  EXPECT_EQ(received[0].body, R"({"zeta":"冰美式","alpha":1})");
}

TEST_F(RelayRequestTest, BlankOrMissingTokenSendsNoAuthorizationButAlwaysTheDevice) {
  // A token of blanks only must act just like no token; sent as it is, it would make a malformed
  // header.
  for (const std::optional<std::string>& token : {std::optional<std::string>(), std::optional<std::string>(" \t ")}) {
    RelayAccess access = access_to(relay.base_url(), token);
    access.device_id = "device-2";
    const auto reply = call_relay_json(access, "GET", "/v1/me", std::nullopt);
    ASSERT_FALSE(reply.has_value());
    // The relay itself answers here: without an Authorization header it replies 401, which becomes
    // this code.
    EXPECT_EQ(reply.error().code, "auth_required");
  }
  const auto received = relay.requests_to("/v1/me");
  ASSERT_EQ(received.size(), 2u);
  for (const auto& request : received) {
    EXPECT_EQ(request.device_id, "device-2");
    EXPECT_FALSE(request.authorization.has_value());
  }

  // An empty device id still goes out as an (empty) header.
  HttpRequest request;
  request.url = relay.base_url() + "/v1/me";
  RelayAccess without_device = access_to(relay.base_url(), std::nullopt);
  without_device.device_id = "";
  // Called directly and not sent, because the list of headers shows that the empty value is
  // present on the client's side.
  add_relay_headers(request, without_device);
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0].name, "X-Tidemote-Device");
  EXPECT_EQ(request.headers[0].value, "");
}

TEST(RelayUrlTest, TrailingSlashesLeaveExactlyOneBeforeThePath) {
  // The path brings its own leading slash, so all those at the end of the base are dropped: three
  // become none, and none stays none.
  EXPECT_EQ(relay_url("http://127.0.0.1:8765///", "/v1/chat"), "http://127.0.0.1:8765/v1/chat");
  EXPECT_EQ(relay_url("https://relay.example", "/v1/sync"), "https://relay.example/v1/sync");
}

// The rule has two parts: https may carry the token to any host, and plain http only to a loopback
// host.
TEST(BearerPolicyTest, TokenTravelsInClearTextOnlyToThisMachine) {
  struct Case {
    const char* url;
    bool carries;
  };
  for (const Case& example : {
           Case{"https://relay.tidemote.norvale.com/v1/chat", true},
           Case{"HTTPS://relay.example/v1/me", true},
           Case{"http://127.0.0.1:8765/v1/chat", true},
           Case{"http://127.3.4.5/v1/chat", true},
           Case{"http://localhost:8765/v1/chat", true},
           Case{"http://[::1]:8765/v1/chat", true},
           Case{"http://relay.example/v1/chat", false},
           Case{"http://127.0.0.1.evil.example/v1/chat", false},
           Case{"http://10.0.0.1/v1/chat", false},
           Case{"ftp://127.0.0.1/v1/chat", false},
           Case{"not a url", false},
       }) {
    EXPECT_EQ(may_carry_bearer_token(example.url), example.carries) << example.url;
  }

  HttpRequest request;
  request.url = "http://relay.example/v1/me";
  add_relay_headers(request, access_to("http://relay.example"));
  // The access does hold a token, so a single header means that it was left out for this URL and
  // that the call still goes ahead without it.
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0].name, "X-Tidemote-Device");
}

TEST(BearerPolicyTest, ARelayCallCarriesTheTokenOnlyWhereItMayTravel) {
  struct Case {
    const char* base_url;
    std::optional<std::string> token;
    bool sends;
  };
  // Both conditions must hold: the URL may carry a token, and something is left of the token after
  // trimming. The last two rows fail on the second although https would allow it.
  for (const Case& example : {
           Case{"https://relay.example", "t", true},
           Case{"http://127.0.0.1:8765", "t", true},
           Case{"http://relay.example", "t", false},
           Case{"https://relay.example", "  ", false},
           Case{"https://relay.example", std::nullopt, false},
       }) {
    EXPECT_EQ(sends_bearer_token(access_to(example.base_url, example.token)), example.sends) << example.base_url;
  }
}

TEST_F(RelayRequestTest, ControlCharacterInAHeaderFailsBeforeSendingAndNeverShowsTheToken) {
  // The line break sits inside the token, where trimming the ends does not remove it; sent as it
  // is, it would start a header line of its own.
  const std::string secret = "secret-token\r\nX-Injected: 1";
  const auto reply = relay_request(access_to(relay.base_url(), secret), "GET", "/v1/me", std::nullopt);
  ASSERT_FALSE(reply.has_value());
  // No connection was tried, yet the caller sees the same code as for an unreachable relay, since
  // there is no reply to report.
  EXPECT_EQ(reply.error().code, "offline");
  EXPECT_TRUE(reply.error().message.starts_with("连不上中继（/v1/me）："));
  // Looks for a part of the token only, so a shortened or cut-off copy in the message would be
  // found too.
  EXPECT_EQ(reply.error().message.find("secret"), std::string::npos);
  EXPECT_TRUE(relay.requests_to("/v1/me").empty());
}

// A header refused after others were taken fails the same way and frees the lines
// already built (the sanitizer run sees a leak otherwise).
TEST_F(RelayRequestTest, ARefusedHeaderAnywhereInTheListFailsBeforeSending) {
  struct Case {
    std::vector<HttpHeader> headers;
    std::string error;
  };
  // A bad name is reported without being quoted, while a bad value is reported by its header's
  // name and never by the value. The last row also shows that an empty value is allowed: X-Empty
  // is passed over and the blame falls on X-Three, whose 0x7f is the DEL control character.
  const std::vector<Case> cases = {
      {{{"X-Bad\n", "1"}}, "请求头名称无效"},
      {{{"X-Tidemote-Device", "device-1"}, {"X-One", "1"}, {"Bad Name", "2"}}, "请求头名称无效"},
      {{{"X-Tidemote-Device", "device-1"}, {"X-Two", "a\rb"}}, "请求头 X-Two 的值含控制字符"},
      {{{"X-Tidemote-Device", "device-1"}, {"X-Empty", ""}, {"X-Three", "\x7f"}}, "请求头 X-Three 的值含控制字符"},
  };
  const RelayClient client = testing::relay_client();
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = relay.base_url() + "/v1/me";
    request.headers = c.headers;
    // Goes to the client directly, because relay_request would turn the transport error into a
    // RelayError and hide its stage.
    const auto reply = client.send(request);
    ASSERT_FALSE(reply.has_value()) << c.error;
    EXPECT_EQ(reply.error().stage, TransportError::Stage::sending);
    EXPECT_EQ(reply.error().text, c.error);
  }
  EXPECT_TRUE(relay.requests_to("/v1/me").empty());
}

TEST_F(RelayRequestTest, RefusedHungClosedAndUnusableAddressesAreOffline) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(unused_port());
  // Neither fault has a count, and each sits on a route of its own, so the order of the rows below
  // does not matter.
  relay.set_fault({{"route", "/v1/sync"}, {"kind", "hang"}});
  relay.set_fault({{"route", "/v1/me"}, {"kind", "close"}});
  struct Case {
    std::string label;
    std::string base_url;
    std::string path;
    // Only the hanging row asks for the short time limit; the others fail by themselves and keep
    // the standard one.
    testing::HeldByRelay held = testing::HeldByRelay::nothing;
  };
  for (const Case& example : {
           Case{"refused", refused, "/v1/me"},
           Case{"hang before headers", relay.base_url(), "/v1/sync", testing::HeldByRelay::headers},
           Case{"closed without a reply", relay.base_url(), "/v1/me"},
           Case{"not http", "file:///etc", "/v1/me"},
           Case{"not a URL", "", "/v1/me"},
       }) {
    const auto reply =
        relay_request(access_to(example.base_url, "token-1", example.held), "GET", example.path, std::nullopt);
    ASSERT_FALSE(reply.has_value()) << example.label;
    EXPECT_EQ(reply.error().code, "offline") << example.label;
    EXPECT_TRUE(reply.error().message.starts_with("连不上中继（" + example.path + "）：")) << reply.error().message;
    // Longer than the fixed prefix means that a reason follows it; the reason's wording is left
    // open because it differs from case to case.
    EXPECT_GT(reply.error().message.size(), ("连不上中继（" + example.path + "）：").size()) << example.label;
    // In no row did a status line arrive, so there is no status to give.
    EXPECT_FALSE(reply.error().http_status.has_value()) << example.label;
    EXPECT_FALSE(reply.error().limits.has_value()) << example.label;
  }
}

TEST_F(RelayRequestTest, RedirectsAreNotFollowed) {
  // The target is another route of the same relay, so a client that followed the redirect would
  // leave a request there for the last check to find.
  relay.set_fault(
      {{"route", "/v1/me"}, {"status", 302}, {"body", ""}, {"headers", {{"Location", relay.base_url() + "/v1/sync"}}}});
  const auto reply = call_relay_json(access_to(relay.base_url()), "GET", "/v1/me", std::nullopt);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().code, "relay_error");
  EXPECT_EQ(reply.error().http_status, 302);
  EXPECT_TRUE(relay.requests_to("/v1/sync").empty());
}

TEST_F(RelayRequestTest, BodyThatStopsArrivingIsARelayErrorWithItsStatus) {
  // The status and headers arrive, then one piece of JSON that stops after the first key. The
  // relay was therefore reached, which makes this a relay_error with status 200 and not "offline".
  relay.set_fault({{"route", "/v1/me"},
                   {"kind", "stream"},
                   {"content_type", "application/json"},
                   {"pieces", {"{\"email\":"}},
                   {"ending", "stall"}});
  const auto reply =
      relay_request(access_to(relay.base_url(), "token-1", testing::HeldByRelay::body), "GET", "/v1/me", std::nullopt);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().code, "relay_error");
  EXPECT_TRUE(reply.error().message.starts_with("读中继响应失败: ")) << reply.error().message;
  EXPECT_EQ(reply.error().http_status, 200);
}

// What call_relay_json makes of each reply.
struct ReplyCase {
  std::string label;
  int status;
  std::string content_type;
  std::string body;
  std::optional<std::string> code;  // none: success
  // Not compared for bad_response rows, where only the start of the message is fixed, nor for rows
  // that succeed.
  std::string message;
  std::optional<uint64_t> retry_after_seconds = std::nullopt;
  std::optional<Limits> limits = std::nullopt;
};

TEST_F(RelayRequestTest, ErrorRepliesBecomeRelayErrors) {
  const std::string unreadable_401 = "中继返回 HTTP 401， body 无法解析";
  // An empty or missing code turns into auth_required for 401 only: 403 keeps the empty code, and
  // the 500 without a code counts as unreadable, so its "boom" is dropped. In the quota rows the
  // top-level limits replace the inner ones as a whole, giving 20 and not 5, and fields that are
  // absent stay 0 or empty. A 2xx body is judged by its content and not by its content type, and a
  // blank one is a success.
  const std::vector<ReplyCase> cases = {
      {"401 without a body", 401, "application/json", "", "auth_required", unreadable_401},
      {"401 with {}", 401, "application/json", "{}", "auth_required", unreadable_401},
      {"401 with an empty code", 401, "application/json", R"({"error":{"code":"","message":"x"}})", "auth_required",
       "x"},
      {"403 keeps the empty code", 403, "application/json", R"({"error":{"code":"","message":"x"}})", "", "x"},
      {"429 rate limited", 429, "application/json",
       R"({"error":{"code":"rate_limited","message":"慢一点","retry_after_seconds":30}})", "rate_limited", "慢一点",
       30},
      {"429 plain text is not JSON", 429, "text/plain", "slow down", "bad_response", ""},
      {"daily quota inside the error", 429, "application/json",
       R"({"error":{"code":"daily_quota_exceeded","message":"满啦","limits":{"daily_limit":20,"remaining":0}}})",
       "daily_quota_exceeded", "满啦", std::nullopt, Limits{20, 0, 0, ""}},
      {"top-level quota wins", 429, "application/json",
       R"({"error":{"code":"daily_quota_exceeded","limits":{"daily_limit":5}},"limits":{"daily_limit":20,"daily_used":20,"reset_at":"2026-01-02T00:00:00Z"}})",
       "daily_quota_exceeded", "", std::nullopt, Limits{20, 20, 0, "2026-01-02T00:00:00Z"}},
      {"error without code", 500, "application/json", R"({"error":{"message":"boom"}})", "relay_error",
       "中继返回 HTTP 500， body 无法解析"},
      {"HTML error page", 502, "text/html", "<html>bad gateway</html>", "bad_response", ""},
      {"other relay code passes through", 400, "application/json", R"({"error":{"code":"invalid_email"}})",
       "invalid_email", ""},
      {"empty 2xx body", 200, "application/json", "", std::nullopt, ""},
      {"blank 2xx body", 200, "application/json", " \n\t ", std::nullopt, ""},
      {"2xx that is not JSON", 200, "text/plain", "ok", "bad_response", ""},
      {"2xx JSON with the wrong content type", 200, "text/plain", R"({"ok":true})", std::nullopt, ""},
  };
  for (const ReplyCase& example : cases) {
    // Each round sets a new answer for the same route and relies on it taking the place of the one
    // before.
    relay.set_fault({{"route", "/v1/want-more"},
                     {"status", example.status},
                     {"content_type", example.content_type},
                     {"body", example.body}});
    const auto reply =
        call_relay_json(access_to(relay.base_url()), "POST", "/v1/want-more", nlohmann::ordered_json::object());
    if (!example.code) {
      ASSERT_TRUE(reply.has_value()) << example.label << ": " << reply.error().message;
      continue;
    }
    ASSERT_FALSE(reply.has_value()) << example.label;
    const RelayError& error = reply.error();
    EXPECT_EQ(error.code, example.code) << example.label;
    if (*example.code == "bad_response") {
      // The rest of the message is the parser's own wording, so only the prefix is compared.
      EXPECT_TRUE(error.message.starts_with("中继响应解析失败: ")) << example.label << ": " << error.message;
    } else {
      EXPECT_EQ(error.message, example.message) << example.label;
    }
    // The status survives even when the body could not be read as JSON.
    EXPECT_EQ(error.http_status, example.status) << example.label;
    EXPECT_EQ(error.retry_after_seconds, example.retry_after_seconds) << example.label;
    EXPECT_EQ(error.limits, example.limits) << example.label;
  }
}

// The largest reply of the relay is a cloud state, which a sync keeps under a
// megabyte; a body far beyond it is refused before it fills the memory.
TEST_F(RelayRequestTest, ABodyFarBeyondTheLargestCloudStateIsRefused) {
  // The standard limits: reading many megabytes on a loaded machine may take a while.
  const RelayAccess access{relay.base_url(), "device-1", std::string("token-1"), RelayClient(), false};
  // 2 << 20 is 2,097,152 bytes of padding, well under the limit of 16,777,216. The count of 1 uses
  // this fault up, so the larger one below applies to the second call.
  relay.set_fault({{"route", "/v1/sync"}, {"body", R"({"revision":7})"}, {"pad_bytes", 2 << 20}, {"times", 1}});
  const auto large = call_relay_json(access, "GET", "/v1/sync", std::nullopt);
  ASSERT_TRUE(large.has_value()) << large.error().message;
  EXPECT_EQ(large->to_nlohmann()["revision"], 7);

  // 24 << 20 is 25,165,824 bytes, over the limit. The status had already arrived when the body was
  // refused, so the error still carries 200.
  relay.set_fault({{"route", "/v1/sync"}, {"body", R"({"revision":7})"}, {"pad_bytes", 24 << 20}, {"times", 1}});
  const auto huge = call_relay_json(access, "GET", "/v1/sync", std::nullopt);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().code, "relay_error");
  EXPECT_EQ(huge.error().message, "读中继响应失败: 响应体超过 16777216 字节");
  EXPECT_EQ(huge.error().http_status, 200);
}

TEST_F(RelayRequestTest, EmptySuccessBodyIsAnEmptyObject) {
  relay.set_fault({{"route", "/v1/stats"}, {"status", 204}, {"body", ""}});
  const auto reply = relay_request(access_to(relay.base_url()), "POST", "/v1/stats", nlohmann::ordered_json::object());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 204);
  // An empty object and not null, so callers can look up fields without a special case for replies
  // that have no body.
  EXPECT_EQ(reply->value, base::JsonValue::object({}));
}

TEST(ParseRelayErrorTest, PlainText429IsRateLimitedWhenReadDirectly) {
  // Read directly, a plain-text 429 falls back to a code chosen by its status. The same reply
  // through call_relay_json is bad_response, as the table above shows.
  const RelayError error = parse_relay_error(429, "slow down");
  EXPECT_EQ(error.code, "rate_limited");
  EXPECT_EQ(error.message, "中继返回 HTTP 429， body 无法解析");
  EXPECT_EQ(error.http_status, 429);
}

TEST(ParseRelayErrorTest, NegativeRetryOrWrongQuotaTypeMakesTheBodyUnreadable) {
  // One bad part spoils the whole body, so the code "x" beside it is not used either. The rows are
  // a negative wait, a number given as a string, text after the closing brace and a key that
  // appears twice.
  for (const char* body :
       {R"({"error":{"code":"x","retry_after_seconds":-1}})", R"({"error":{"code":"x"},"limits":{"daily_limit":"20"}})",
        R"({"error":{"code":"x"}} trailing)", R"({"error":{"code":"a"},"error":{"code":"b"}})"}) {
    const RelayError error = parse_relay_error(503, body);
    EXPECT_EQ(error.code, "relay_error") << body;
    EXPECT_EQ(error.message, "中继返回 HTTP 503， body 无法解析") << body;
  }
  // A null field counts as absent, unlike one of the wrong type, so the code beside it is kept.
  const RelayError null_fields =
      parse_relay_error(503, R"({"error":{"code":"x","retry_after_seconds":null},"limits":null})");
  EXPECT_EQ(null_fields.code, "x");
  EXPECT_FALSE(null_fields.retry_after_seconds.has_value());
  EXPECT_FALSE(null_fields.limits.has_value());
}

}  // namespace
}  // namespace tidemote::relay
