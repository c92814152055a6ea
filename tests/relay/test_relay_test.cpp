// The local test relay itself: that it answers like a relay (logins that confirm
// themselves, sessions, quota, sync revisions) and never logs a bearer token.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "relay/relay_request.h"
#include "support/bounded_wait.h"
#include "support/test_relay_fixture.h"

namespace tidemote::relay {
namespace {

RelayAccess access_to(const std::string& base_url, std::optional<std::string> token) {
  return RelayAccess{base_url, "device-9", std::move(token), testing::quick_relay_client(), false};
}

nlohmann::ordered_json object(std::initializer_list<std::pair<const char*, nlohmann::ordered_json>> members) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  for (const auto& [key, member] : members) value[key] = member;
  return value;
}

TEST(TestRelayTest, LogsOneLinePerRequestWithoutTheToken) {
  std::ostringstream log;
  test_relay::TestRelayOptions options = testing::quick_relay_options();
  options.log = &log;
  testing::TestRelayFixture relay(options);
  relay.add_session("very-secret-token");
  ASSERT_TRUE(call_relay_json(access_to(relay.base_url(), "very-secret-token"), "GET", "/v1/me", std::nullopt));
  relay.relay().stop();
  EXPECT_NE(log.str().find("GET /v1/me -> 200 (device device-9, bearer yes)"), std::string::npos) << log.str();
  EXPECT_EQ(log.str().find("very-secret-token"), std::string::npos);
}

TEST(TestRelayTest, EmailLoginConfirmsItselfAfterAMomentAndTheSessionWorks) {
  testing::TestRelayFixture relay;
  const auto anonymous = access_to(relay.base_url(), std::nullopt);
  const auto ticket =
      call_relay_json(anonymous, "POST", "/v1/auth/request-link",
                      object({{"device_id", "device-9"}, {"email", "a@b.co"}, {"os", "windows"}, {"timezone", ""}}));
  ASSERT_TRUE(ticket.has_value());
  const nlohmann::json ticket_json = ticket->to_nlohmann();
  const auto poll_body = object({{"device_id", "device-9"},
                                 {"poll_token", ticket_json["poll_token"]},
                                 {"request_id", ticket_json["request_id"]}});

  std::string status = "pending";
  nlohmann::json confirmed;
  ASSERT_TRUE(testing::wait_until(
      "the email login to leave pending",
      [&] {
        const auto polled = call_relay_json(anonymous, "POST", "/v1/auth/poll", poll_body);
        if (!polled.has_value()) {
          status = "poll failed: " + polled.error().message;
          return true;
        }
        confirmed = polled->to_nlohmann();
        status = confirmed["status"];
        return status != "pending";
      },
      testing::default_wait_bound, std::chrono::milliseconds(20)));
  ASSERT_EQ(status, "confirmed");
  EXPECT_EQ(confirmed["account"]["email"], "a@b.co");
  EXPECT_EQ(confirmed["limits"]["daily_limit"], 50);
  const auto again = call_relay_json(anonymous, "POST", "/v1/auth/poll", poll_body);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->to_nlohmann()["status"], "used");

  const auto signed_in = access_to(relay.base_url(), confirmed["session_token"].get<std::string>());
  const auto me = call_relay_json(signed_in, "GET", "/v1/me", std::nullopt);
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(me->to_nlohmann()["email"], "a@b.co");
  ASSERT_TRUE(call_relay_json(signed_in, "POST", "/v1/auth/logout", nlohmann::ordered_json::object()));
  const auto after_logout = call_relay_json(signed_in, "GET", "/v1/me", std::nullopt);
  ASSERT_FALSE(after_logout.has_value());
  EXPECT_EQ(after_logout.error().code, "auth_required");
}

TEST(TestRelayTest, SyncKeepsRevisionsAndAnswersAStaleBaseWithAConflict) {
  testing::TestRelayFixture relay;
  relay.add_session("token-s");
  const auto access = access_to(relay.base_url(), "token-s");
  const auto empty = call_relay_json(access, "GET", "/v1/sync", std::nullopt);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->to_nlohmann()["revision"], 0);

  const auto state = object({{"memories", nlohmann::ordered_json::array()}, {"chat_cleared_at", "x"}});
  const auto accepted = call_relay_json(access, "PUT", "/v1/sync", object({{"base_revision", 0}, {"state", state}}));
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->to_nlohmann()["revision"], 1);

  const auto stale = relay_request(access, "PUT", "/v1/sync", object({{"base_revision", 0}, {"state", state}}));
  ASSERT_TRUE(stale.has_value());
  EXPECT_EQ(stale->status, 409);
  EXPECT_EQ(stale->value.to_nlohmann()["revision"], 1);
  EXPECT_EQ(stale->value.to_nlohmann()["state"]["chat_cleared_at"], "x");
}

TEST(TestRelayTest, AUsedUpQuotaAnswersWithTheQuota) {
  testing::TestRelayFixture relay;
  relay.add_session("token-q");
  relay.set_quota(1, 1);
  const auto chat = call_relay_json(access_to(relay.base_url(), "token-q"), "POST", "/v1/chat",
                                    object({{"messages", nlohmann::ordered_json::array()}, {"stream", false}}));
  ASSERT_FALSE(chat.has_value());
  EXPECT_EQ(chat.error().code, "daily_quota_exceeded");
  EXPECT_EQ(chat.error().http_status, 429);
  ASSERT_TRUE(chat.error().limits.has_value());
  EXPECT_EQ(chat.error().limits->daily_limit, 1u);
  EXPECT_EQ(chat.error().limits->remaining, 0u);
  EXPECT_FALSE(chat.error().limits->reset_at.empty());
}

}  // namespace
}  // namespace tidemote::relay
