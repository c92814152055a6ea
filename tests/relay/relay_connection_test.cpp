// Connections kept between relay calls: calls one after another come on one
// connection (over http and https), carry nothing of the call before, survive a
// relay that closed the kept connection, and many threads share one client safely.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "relay/relay_request.h"
#include "support/test_relay_fixture.h"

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
