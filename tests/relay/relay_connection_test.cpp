// Connections kept between relay calls: calls one after another come on one
// connection (over http and https), carry nothing of the call before, survive a
// relay that closed the kept connection, and many threads share one client safely.
// A request on a kept connection goes out once, as on a fresh one, and a streamed
// reply whose body ends with its stream leaves its connection open for the next call.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

#include "chat/chat_turn.h"
#include "chat/extraction.h"
#include "chat/pet_replies.h"
#include "chat/send_chat.h"
#include "platform/headless/headless_shell.h"
#include "relay/relay_request.h"
#include "state/relay_state.h"
#include "state/sync_status.h"
#include "support/account_fixture.h"
#include "support/test_relay_fixture.h"
#include "sync/sync_run.h"

namespace tidemote::relay {
namespace {

using testing::TestRelayFixture;

// The requests to the relay's own routes, leaving out the test's control calls.
std::vector<test_relay::ReceivedRequest> relay_calls(TestRelayFixture& relay) {
  std::vector<test_relay::ReceivedRequest> calls;
  for (auto& request : relay.relay().received_requests()) {
    if (request.path.starts_with("/v1/")) calls.push_back(std::move(request));
  }
  return calls;
}

void expect_one_connection_for_successive_calls(TestRelayFixture& relay, const RelayClient& client,
                                                const std::string& label) {
  relay.add_session("token-1");
  const RelayAccess signed_in{relay.base_url(), "device-1", std::string("token-1"), client, false};
  const RelayAccess anonymous{relay.base_url(), "device-2", std::nullopt, client, false};

  const auto wish = call_relay_json(signed_in, "POST", "/v1/want-more", nlohmann::ordered_json::object());
  ASSERT_TRUE(wish.has_value()) << label << ": " << wish.error().message;
  const auto refused = relay_request(anonymous, "GET", "/v1/me", std::nullopt);
  ASSERT_TRUE(refused.has_value()) << label << ": " << refused.error().message;
  EXPECT_EQ(refused->status, 401) << label;
  const auto me = call_relay_json(signed_in, "GET", "/v1/me", std::nullopt);
  ASSERT_TRUE(me.has_value()) << label << ": " << me.error().message;

  const auto calls = relay_calls(relay);
  ASSERT_EQ(calls.size(), 3u) << label;
  for (const auto& call : calls) EXPECT_EQ(call.remote_port, calls[0].remote_port) << label << ": " << call.path;
  // The GET after the POST on the same handle: none of the POST's headers or body.
  EXPECT_EQ(calls[1].method, "GET") << label;
  EXPECT_EQ(calls[1].device_id, "device-2") << label;
  EXPECT_FALSE(calls[1].authorization.has_value()) << label;
  EXPECT_EQ(calls[1].content_type, "") << label;
  EXPECT_EQ(calls[1].body, "") << label;
  EXPECT_EQ(calls[2].authorization, "Bearer token-1") << label;
}

TEST(RelayConnectionTest, SuccessiveCallsShareOneConnectionAndNothingElse) {
  {
    TestRelayFixture relay;
    expect_one_connection_for_successive_calls(relay, RelayClient(), "http");
  }
  {
    testing::TlsCertificate certificate;
    TestRelayFixture relay(certificate.serving(testing::quick_relay_options()));
    expect_one_connection_for_successive_calls(relay, RelayClient(certificate.trusted_by(ClientSettings{})), "https");
  }
}

// A kept connection that the relay closed (a restart, an idle timeout) is not an
// outage: the next call opens a new one.
TEST(RelayConnectionTest, AConnectionTheRelayClosedMeanwhileIsReplaced) {
  const RelayClient client;
  int port = 0;
  {
    TestRelayFixture first;
    port = first.relay().port();
    const auto reply = relay_request(RelayAccess{first.base_url(), "device-1", std::nullopt, client, false}, "GET",
                                     "/v1/me", std::nullopt);
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
  }
  test_relay::TestRelay second(testing::quick_relay_options());
  const auto started = second.start(port);
  ASSERT_TRUE(started.has_value()) << started.error();
  const auto reply = relay_request(RelayAccess{second.base_url(), "device-1", std::nullopt, client, false}, "GET",
                                   "/v1/me", std::nullopt);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(second.received_requests().size(), 1u);
}

RelayAccess state_access(state::AppState& state) {
  auto relay_state = state.relay_state.lock();
  if (!relay_state) throw std::runtime_error("relay lock failed");
  return state::relay_access(**relay_state);
}

// A relay that acts on a request (counts the turn, deletes the account) and then
// closes the kept connection before any reply byte. libcurl would send the request
// again on a new connection; the relay must see it once, and the caller gets what a
// fresh connection gives when no reply comes: "offline".
TEST(RelayConnectionTest, ARequestOnAKeptConnectionThatBreaksGoesOutOnceAndIsOffline) {
  struct Case {
    std::string label;
    std::string method;
    std::string route;
    // Makes the call and checks that its caller saw it as offline.
    std::function<void(testing::AccountFixture&)> call_and_expect_offline;
  };
  const std::vector<Case> cases = {
      {"chat turn", "POST", "/v1/chat",
       [](testing::AccountFixture& fixture) {
         const auto result =
             chat::send_chat(fixture.state(), fixture.shell(), "你好", std::nullopt, fixture.threads.starter());
         ASSERT_TRUE(result.has_value()) << result.error();
         EXPECT_EQ(result->value("error_code", ""), "offline");
         EXPECT_EQ(result->value("reply", ""), chat::relay_error_reply("offline"));
       }},
      {"want-more", "POST", "/v1/want-more",
       [](testing::AccountFixture& fixture) {
         const auto wish = fixture.app.call("want_more");
         EXPECT_FALSE(wish.ok);
         EXPECT_EQ(wish.value, "连不上服务器，稍后再试");
       }},
      {"extraction", "POST", "/v1/extract",
       [](testing::AccountFixture& fixture) {
         const auto extracted = chat::request_extraction(state_access(fixture.state()), "我喜欢猫", {});
         ASSERT_FALSE(extracted.has_value());
         EXPECT_EQ(extracted.error().code, "offline");
         EXPECT_FALSE(extracted.error().http_status.has_value());
       }},
      {"sync upload", "PUT", "/v1/sync",
       [](testing::AccountFixture& fixture) {
         const auto synced = sync::run_sync(fixture.state(), fixture.shell(), false);
         ASSERT_FALSE(synced.has_value());
         EXPECT_EQ(synced.error(), "离线，未同步");
         EXPECT_EQ(state::sync_status_snapshot(fixture.state()).state, "offline");
       }},
      {"account deletion", "DELETE", "/v1/account",
       [](testing::AccountFixture& fixture) {
         const auto deleted = fixture.app.call("auth_delete_account");
         EXPECT_FALSE(deleted.ok);
         EXPECT_EQ(deleted.value, "连不上服务器，账号还没注销，联网后再试");
         // Not taken for an expired session: the login stays as it was.
         EXPECT_EQ(fixture.relay_config().session_token, "sess-a");
         EXPECT_TRUE(fixture.shell().events_named("auth-changed").empty());
       }},
  };
  for (const Case& example : cases) {
    SCOPED_TRACE(example.label);
    testing::AccountFixture fixture;
    fixture.log_in("sess-a");
    // A first call leaves its connection open for the next.
    const auto me = call_relay_json(state_access(fixture.state()), "GET", "/v1/me", std::nullopt);
    ASSERT_TRUE(me.has_value()) << me.error().message;
    fixture.relay.set_fault({{"route", example.route}, {"kind", "act_and_close"}, {"times", 1}});

    example.call_and_expect_offline(fixture);

    const auto first = fixture.relay.requests_to("/v1/me");
    std::vector<test_relay::ReceivedRequest> copies;
    for (auto& request : fixture.relay.requests_to(example.route)) {
      if (request.method == example.method) copies.push_back(std::move(request));
    }
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(copies.size(), 1u) << "copies of the request the relay received";
    if (!copies.empty()) {
      EXPECT_EQ(copies[0].remote_port, first[0].remote_port) << "the request did not come on the kept connection";
    }
  }
}

// A streamed reply whose body ends with the end of its stream (in the read that
// brings the done record or [DONE]) leaves its connection open, so the extraction that
// follows a turn comes on the turn's connection. What follows the end in that read is
// dropped only within a small bound. A body that goes on after that read (for good,
// or to end late on a connection that then closes) is given up at once: the reply
// stands as read, and the next call opens a new connection instead of waiting for the
// rest.
TEST(RelayConnectionTest, AStreamedReplyLeavesItsConnectionForTheNextCall) {
  const std::string delta = "data: {\"delta\":\"好\"}\n";
  // Comment lines, `bytes` in all.
  const auto filler_of = [](std::size_t bytes) {
    std::string lines;
    while (lines.size() < bytes) lines += ": " + std::string(4000, 'x') + "\n";
    return lines;
  };
  struct Case {
    std::string label;
    std::optional<std::vector<std::string>> pieces;  // the relay's own stream when none
    std::string ending;
    bool connection_kept;
  };
  const std::vector<Case> cases = {
      {"the relay's stream: pieces, done record, [DONE]", std::nullopt, "end", true},
      {"a few bytes after [DONE], with it", std::vector<std::string>{delta, "data: [DONE]\n\n\n: bye\n"}, "end", true},
      {"far more after the done record than a stream's end, with it",
       std::vector<std::string>{delta, "data: {\"done\":true}\n" + filler_of(40000)}, "end", false},
      {"a body that does not end after [DONE]", std::vector<std::string>{delta, "data: [DONE]\n"}, "stall", false},
      {"a body that ends late after [DONE], then its connection closes",
       std::vector<std::string>{delta, "data: [DONE]\n"}, "late_end", false},
  };
  for (const Case& example : cases) {
    SCOPED_TRACE(example.label);
    TestRelayFixture relay;
    relay.add_session("token-1");
    if (example.pieces) relay.set_stream_fault("/v1/chat", *example.pieces, example.ending);
    const RelayAccess access{relay.base_url(), "device-1", std::string("token-1"), testing::relay_client(), false};
    platform::HeadlessShell shell;
    const auto turn = chat::request_chat_reply(access, {chat::user_message("你好")}, {}, "", shell);
    ASSERT_TRUE(turn.has_value()) << turn.error().message;
    EXPECT_FALSE(turn->reply.empty());
    const auto extracted = chat::request_extraction(access, "你好", {});
    ASSERT_TRUE(extracted.has_value()) << extracted.error().message;

    const auto turns = relay.requests_to("/v1/chat");
    const auto extractions = relay.requests_to("/v1/extract");
    ASSERT_EQ(turns.size(), 1u);
    ASSERT_EQ(extractions.size(), 1u);
    EXPECT_EQ(turns[0].remote_port == extractions[0].remote_port, example.connection_kept)
        << "turn on port " << turns[0].remote_port << ", extraction on " << extractions[0].remote_port;
    relay.release_holds();
  }
}

TEST(RelayConnectionTest, ManyThreadsShareOneClientWithoutSharingAHandle) {
  TestRelayFixture relay;
  relay.add_session("token-1");
  const RelayClient client;  // the standard limits: a loaded machine may be slow
  constexpr int threads = 8;
  constexpr int calls_each = 12;
  std::vector<std::vector<std::string>> failures(threads);
  {
    std::vector<std::jthread> callers;
    for (int index = 0; index < threads; ++index) {
      callers.emplace_back([&, index] {
        const RelayAccess access{relay.base_url(), "device-" + std::to_string(index), std::string("token-1"), client,
                                 false};
        for (int call = 0; call < calls_each; ++call) {
          const auto me = call_relay_json(access, "GET", "/v1/me", std::nullopt);
          if (!me.has_value()) failures[index].push_back(me.error().message);
        }
      });
    }
  }
  std::map<std::string, int> per_device;
  for (const auto& call : relay_calls(relay)) ++per_device[call.device_id.value_or("")];
  for (int index = 0; index < threads; ++index) {
    EXPECT_TRUE(failures[index].empty()) << "thread " << index << ": " << failures[index].front();
    EXPECT_EQ(per_device["device-" + std::to_string(index)], calls_each) << "thread " << index;
  }
}

}  // namespace
}  // namespace tidemote::relay
