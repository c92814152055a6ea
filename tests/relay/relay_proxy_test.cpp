// Relay calls behind an HTTP proxy, over https to the local test relay through a
// CONNECT proxy on loopback: callers see the relay's own reply (never the proxy's
// tunnel answer), a refused tunnel is "offline", and the proxy settings follow the
// user's environment with loopback always reached straight.
#include <gtest/gtest.h>

#include <map>

#include "account/usage_ping.h"
#include "chat/chat_turn.h"
#include "chat/extraction.h"
#include "platform/headless/headless_shell.h"
#include "relay/proxy_settings.h"
#include "relay/relay_request.h"
#include "support/connect_proxy.h"
#include "support/open_connections.h"
#include "support/test_relay_fixture.h"

namespace tidemote::relay {
namespace {

using testing::ConnectProxy;

// Keeps "not set" (nullopt) apart from "set to nothing" (an empty string). The table of proxy
// settings below relies on this, since many of its rows set a variable to "".
platform::Environment environment_of(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// Serves the test relay over https with a certificate made for the test, so a call through the
// proxy has to open a CONNECT tunnel. A test makes its own proxy and gets a matching access from
// through().
class ProxiedRelayTest : public ::testing::Test {
 protected:
  // Registers the token that through() hands out by default; without it the signed-in calls would
  // be answered with 401.
  ProxiedRelayTest() { relay.add_session("token-1"); }

  // Every host goes through the proxy here (an empty no_proxy list), loopback too,
  // since the relay of the test is on loopback.
  RelayAccess through(const ConnectProxy& proxy, std::optional<std::string> token = "token-1") {
    // The settings must trust the test certificate, because the TLS handshake inside the tunnel is
    // with the relay and not with the proxy. Each call builds a new RelayClient, so a test that
    // wants calls to share a connection must keep one access.
    ClientSettings settings = certificate.trusted_by(testing::client_settings());
    settings.proxy.https_proxy = proxy.url();
    return RelayAccess{relay.base_url(), "device-1", std::move(token), RelayClient(settings), false};
  }

  // The host:port form that a CONNECT request names, for comparison with the targets the proxy
  // recorded.
  std::string relay_target() { return "127.0.0.1:" + std::to_string(relay.relay().port()); }

  // Must stay declared before the relay: members are initialized in order of declaration, and the
  // relay's initializer uses the certificate.
  testing::TlsCertificate certificate;
  testing::TestRelayFixture relay{certificate.serving(testing::quick_relay_options())};
};

TEST_F(ProxiedRelayTest, TheRelaysOwnStatusAndContentTypeComeThroughTheTunnel) {
  ConnectProxy proxy;
  const RelayAccess access = through(proxy);

  nlohmann::ordered_json link_body;
  link_body["device_id"] = "device-1";
  link_body["email"] = "a@b.co";
  link_body["os"] = "linux";
  link_body["timezone"] = "";
  const auto link = call_relay_json(access, "POST", "/v1/auth/request-link", link_body);
  ASSERT_TRUE(link.has_value()) << link.error().message;
  // Only the relay's own body holds a poll_token, so finding it shows that the tunnel answer was
  // not taken for the reply.
  EXPECT_TRUE(link->to_nlohmann().contains("poll_token"));

  const auto me = relay_request(access, "GET", "/v1/me", std::nullopt);
  ASSERT_TRUE(me.has_value()) << me.error().message;
  EXPECT_EQ(me->status, 200);
  // The status alone would prove little, since a proxy may answer CONNECT with 200 too; the email
  // can only come from the relay.
  EXPECT_EQ(me->value.to_nlohmann()["email"], "user@example.com");

  const auto cloud = call_relay_json(access, "GET", "/v1/sync", std::nullopt);
  ASSERT_TRUE(cloud.has_value()) << cloud.error().message;

  // An error reply of the relay keeps its status and its own message.
  const auto signed_out = call_relay_json(through(proxy, std::nullopt), "GET", "/v1/me", std::nullopt);
  ASSERT_FALSE(signed_out.has_value());
  EXPECT_EQ(signed_out.error().code, "auth_required");
  EXPECT_EQ(signed_out.error().message, "登录已过期，请重新登录");
  // The tunnel was opened successfully before this 401 came, and that earlier answer must not hide
  // it.
  EXPECT_EQ(signed_out.error().http_status, 401);

  // The chat reply is read as the stream its content type says it is.
  platform::HeadlessShell shell;
  const auto chat = chat::request_chat_reply(access, {chat::user_message("你好")}, {}, "", shell);
  ASSERT_TRUE(chat.has_value()) << chat.error().message;
  EXPECT_FALSE(chat->reply.empty());
  // Chunk events show that the reply was handled as a stream and not only as one finished body.
  EXPECT_FALSE(shell.events_named("chat-chunk").empty());

  const auto targets = proxy.connect_targets();
  ASSERT_FALSE(targets.empty());
  // Two clients were used above, so the number of tunnels is left open; what counts is that each
  // one led to the relay.
  for (const std::string& target : targets) EXPECT_EQ(target, relay_target());
}

// A relay or proxy that keeps the body open after the stream's end, straight to the
// relay and through a tunnel alike: the turn ends at the stream's end and gives its
// connection up then, so the next call opens another and never waits for that body;
// a body that ends leaves its connection to the call after the turn. A body that ends
// late, on a connection that then closes, costs the next call nothing either: it goes
// out once, on a connection of its own.
TEST_F(ProxiedRelayTest, ATurnEndsAtTheStreamsEndAndOnlyABodyThatEndsKeepsItsConnection) {
  // Both rounds use the fixture's one relay, whose record of requests keeps growing, while the
  // proxy and the client are new in each round.
  for (const bool proxied : {false, true}) {
    SCOPED_TRACE(proxied ? "through a tunnel" : "straight to the relay");
    ConnectProxy proxy;
    ClientSettings settings = certificate.trusted_by(testing::client_settings());
    if (proxied) settings.proxy.https_proxy = proxy.url();
    const RelayAccess access{relay.base_url(), "device-1", std::string("token-1"), RelayClient(settings), false};
    // The port that the client's own socket connects to: the proxy's when tunnelled, the relay's
    // otherwise. Taking the last colon skips the one in the scheme, so a URL ending in ":3128"
    // gives 3128.
    const int first_hop = proxied ? std::stoi(proxy.url().substr(proxy.url().rfind(':') + 1)) : relay.relay().port();
    // Counts from the round before. The first round starts at 0 and makes three turns and three
    // extractions, so the second starts at 3.
    const std::size_t turns_before = relay.requests_to("/v1/chat").size();
    const std::size_t extractions_before = relay.requests_to("/v1/extract").size();
    platform::HeadlessShell shell;

    // With times set to 1 the fault hits the first turn only; the second turn gets the relay's
    // normal stream.
    relay.set_fault({{"route", "/v1/chat"}, {"kind", "open_after_end"}, {"times", 1}});
    const auto held = chat::request_chat_reply(access, {chat::user_message("你好")}, {}, "", shell);
    ASSERT_TRUE(held.has_value()) << held.error().message;
    // Must be checked before the next call, which opens a connection to the same port and would
    // make the count nonzero.
    EXPECT_EQ(testing::ports_connected_to(first_hop).size(), 0u)
        << "the connection of a body that had not ended outlived the turn";
    EXPECT_FALSE(held->reply.empty());
    // The limits come from the stream's done record, so a nonzero value shows that the turn read
    // up to it before giving the connection up.
    EXPECT_GT(held->limits.daily_limit, 0u) << "the done record was not read";

    const auto given_up = chat::request_extraction(access, "你好", {});
    ASSERT_TRUE(given_up.has_value()) << given_up.error().message;
    const auto ended = chat::request_chat_reply(access, {chat::user_message("再见")}, {}, "", shell);
    ASSERT_TRUE(ended.has_value()) << ended.error().message;
    const auto kept = chat::request_extraction(access, "再见", {});
    ASSERT_TRUE(kept.has_value()) << kept.error().message;
    // Released only after the three later calls have returned, which shows that none of them
    // needed the held body to end.
    relay.release_holds();

    const auto turns = relay.requests_to("/v1/chat");
    const auto extractions = relay.requests_to("/v1/extract");
    ASSERT_EQ(turns.size(), turns_before + 2);
    ASSERT_EQ(extractions.size(), extractions_before + 2);
    // The port as the relay sees it, which through a tunnel belongs to the proxy's outgoing side.
    // In the first round this compares extraction 0 with turn 0, which must differ, and the next
    // check compares extraction 1 with turn 1, which must match.
    EXPECT_NE(extractions[extractions_before].remote_port, turns[turns_before].remote_port)
        << "a call went on the connection of a body that had not ended";
    EXPECT_EQ(extractions[extractions_before + 1].remote_port, turns[turns_before + 1].remote_port)
        << "the turn whose body ended did not leave its connection to the next call";
    if (proxied) {
      // Four calls but two tunnels: the held turn uses up the first, and the extraction, the
      // second turn and its extraction share the second.
      EXPECT_EQ(proxy.connect_targets().size(), 2u);
    }

    // This turn starts on the connection that the last extraction left open, and the fault then
    // closes that connection.
    relay.set_fault({{"route", "/v1/chat"}, {"kind", "late_end_then_close"}, {"times", 1}});
    const auto late = chat::request_chat_reply(access, {chat::user_message("晚安")}, {}, "", shell);
    ASSERT_TRUE(late.has_value()) << late.error().message;
    EXPECT_GT(late->limits.daily_limit, 0u) << "the done record was not read";
    const auto after_late = chat::request_extraction(access, "晚安", {});
    ASSERT_TRUE(after_late.has_value()) << after_late.error().message;
    const auto late_turns = relay.requests_to("/v1/chat");
    const auto late_extractions = relay.requests_to("/v1/extract");
    ASSERT_EQ(late_turns.size(), turns_before + 3);
    ASSERT_EQ(late_extractions.size(), extractions_before + 3);
    EXPECT_NE(late_extractions.back().remote_port, late_turns.back().remote_port)
        << "a call went on the connection of a body that had not ended";
    if (proxied) {
      // The late turn reused the second tunnel, so only the extraction after it had to open a
      // third.
      EXPECT_EQ(proxy.connect_targets().size(), 3u);
    }
  }
}

// The usage ping has a client of its own, behind the same proxy.
TEST_F(ProxiedRelayTest, TheUsagePingGoesThroughTheSameProxy) {
  ConnectProxy proxy;
  // The ping returns nothing that is checked here, so its outcome is read from what the relay and
  // the proxy recorded.
  account::send_stats_ping(through(proxy), std::chrono::system_clock::now());
  EXPECT_EQ(relay.requests_to("/v1/stats").size(), 1u);
  EXPECT_EQ(proxy.connect_targets(), std::vector<std::string>({relay_target()}));
}

TEST_F(ProxiedRelayTest, ARefusedTunnelIsOfflineWithoutAStatus) {
  ConnectProxy proxy(ConnectProxy::Mode::refuse);
  const auto reply = relay_request(through(proxy), "GET", "/v1/me", std::nullopt);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().code, "offline");
  EXPECT_TRUE(reply.error().message.starts_with("连不上中继（/v1/me）：")) << reply.error().message;
  // Whatever status the proxy refused with must not reach the caller as if the relay had sent it.
  EXPECT_FALSE(reply.error().http_status.has_value());

  platform::HeadlessShell shell;
  const auto chat = chat::request_chat_reply(through(proxy), {chat::user_message("你好")}, {}, "", shell);
  ASSERT_FALSE(chat.has_value());
  EXPECT_EQ(chat.error().code, "offline");
  EXPECT_FALSE(chat.error().http_status.has_value());

  // One entry for the request and one for the chat turn: a refused tunnel is neither tried again
  // nor replaced by a direct connection.
  EXPECT_EQ(proxy.connect_targets(), std::vector<std::string>({relay_target(), relay_target()}));
  EXPECT_TRUE(relay.requests_to("/v1/me").empty());
}

TEST_F(ProxiedRelayTest, LoopbackIsReachedStraightWhateverTheUsersList) {
  ConnectProxy proxy;
  ClientSettings settings = certificate.trusted_by(testing::client_settings());
  settings.proxy =
      proxy_settings_from_environment(environment_of({{"https_proxy", proxy.url()}, {"no_proxy", "intranet.example"}}));
  const RelayAccess access{relay.base_url(), "device-1", std::string("token-1"), RelayClient(settings), false};
  const auto me = call_relay_json(access, "GET", "/v1/me", std::nullopt);
  ASSERT_TRUE(me.has_value()) << me.error().message;
  EXPECT_TRUE(proxy.connect_targets().empty());
}

TEST(ProxySettingsTest, ReadFromTheEnvironmentAsLibcurlReadsIt) {
  const std::string loopback(loopback_hosts);
  // The expected settings are written in the order https_proxy, http_proxy, no_proxy.
  struct Case {
    std::string label;
    std::map<std::string, std::string> variables;
    ProxySettings expected;
  };
  // For each scheme the first variable that is not empty wins: its own name, then all_proxy, then
  // ALL_PROXY, with lower case before upper case. The user's no_proxy list is trimmed of spaces
  // and commas at its ends before the loopback hosts are joined on, so " a.example, " becomes
  // "a.example," plus those hosts. A lone "*" stays as it is, because libcurl takes it as a
  // wildcard only when it is the whole list.
  const std::vector<Case> cases = {
      {"nothing set", {}, {"", "", loopback}},
      {"lower-case names",
       {{"https_proxy", "http://p1:3128"}, {"http_proxy", "http://p2:3128"}, {"no_proxy", "corp.example,.internal"}},
       {"http://p1:3128", "http://p2:3128", "corp.example,.internal," + loopback}},
      {"upper-case names",
       {{"HTTPS_PROXY", "http://p1:3128"}, {"NO_PROXY", "corp.example"}},
       {"http://p1:3128", "", "corp.example," + loopback}},
      {"upper-case HTTP_PROXY is never read", {{"HTTP_PROXY", "http://p2:3128"}}, {"", "", loopback}},
      {"all_proxy for both", {{"all_proxy", "socks5://p3:1080"}}, {"socks5://p3:1080", "socks5://p3:1080", loopback}},
      {"a scheme's own proxy before ALL_PROXY",
       {{"https_proxy", "http://p1:3128"}, {"ALL_PROXY", "http://p3:1"}},
       {"http://p1:3128", "http://p3:1", loopback}},
      {"lower-case list first",
       {{"no_proxy", "a.example"}, {"NO_PROXY", "b.example"}},
       {"", "", "a.example," + loopback}},
      {"separators at the ends", {{"no_proxy", " a.example, "}}, {"", "", "a.example," + loopback}},
      {"every host stays every host", {{"no_proxy", "*"}}, {"", "", "*"}},
      {"an empty https_proxy leaves HTTPS_PROXY in force",
       {{"https_proxy", ""}, {"HTTPS_PROXY", "http://p1:3128"}},
       {"http://p1:3128", "", loopback}},
      {"an empty https_proxy leaves all_proxy in force",
       {{"https_proxy", ""}, {"all_proxy", "http://p3:1"}},
       {"http://p3:1", "http://p3:1", loopback}},
      {"an empty http_proxy leaves ALL_PROXY in force",
       {{"http_proxy", ""}, {"ALL_PROXY", "http://p3:1"}},
       {"http://p3:1", "http://p3:1", loopback}},
      {"an empty all_proxy leaves ALL_PROXY in force",
       {{"all_proxy", ""}, {"ALL_PROXY", "http://p3:1"}},
       {"http://p3:1", "http://p3:1", loopback}},
      {"an empty no_proxy leaves NO_PROXY in force",
       {{"https_proxy", "http://p1:3128"}, {"no_proxy", ""}, {"NO_PROXY", ".corp"}},
       {"http://p1:3128", "", ".corp," + loopback}},
      {"every variable empty is nothing set",
       {{"https_proxy", ""},
        {"HTTPS_PROXY", ""},
        {"http_proxy", ""},
        {"all_proxy", ""},
        {"ALL_PROXY", ""},
        {"no_proxy", ""},
        {"NO_PROXY", ""}},
       {"", "", loopback}},
  };
  for (const Case& example : cases) {
    const ProxySettings read = proxy_settings_from_environment(environment_of(example.variables));
    // The fields are compared one by one so that a failure shows which of them differs.
    EXPECT_EQ(read.https_proxy, example.expected.https_proxy) << example.label;
    EXPECT_EQ(read.http_proxy, example.expected.http_proxy) << example.label;
    EXPECT_EQ(read.no_proxy, example.expected.no_proxy) << example.label;
  }

  // Only the URL's scheme chooses between the two proxies, and its case does not matter.
  const ProxySettings both{"http://secure:1", "http://plain:2", ""};
  EXPECT_EQ(proxy_for_url(both, "https://relay.example/v1/chat"), "http://secure:1");
  EXPECT_EQ(proxy_for_url(both, "HTTPS://relay.example/v1/chat"), "http://secure:1");
  EXPECT_EQ(proxy_for_url(both, "http://relay.example/v1/chat"), "http://plain:2");
}

}  // namespace
}  // namespace tidemote::relay
