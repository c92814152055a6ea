// The quota wish, the usage ping and the relay status line, against the local test relay.
#include <gtest/gtest.h>

#include "account/usage_ping.h"
#include "support/account_fixture.h"
#include "support/memory_items.h"

namespace tidemote::account {
namespace {

using nlohmann::json;

// A new fixture for each test, so request counts start at zero.
class QuotaAndStatusTest : public ::testing::Test {
 protected:
  testing::AccountFixture fixture;
};

TEST_F(QuotaAndStatusTest, WantMoreNeedsALoginAndNeverEndsTheSession) {
  const auto logged_out = fixture.app.call("want_more");
  EXPECT_FALSE(logged_out.ok);
  EXPECT_EQ(logged_out.value, "先登录再点哦");
  // The refusal is decided on this side; the relay sees no request.
  EXPECT_TRUE(fixture.relay.requests_to("/v1/want-more").empty());

  fixture.log_in("sess-a");
  const auto sent = fixture.app.call("want_more");
  ASSERT_TRUE(sent.ok) << sent.value;
  EXPECT_TRUE(sent.value.is_null());
  const auto received = fixture.relay.requests_to("/v1/want-more");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, "{}");
  EXPECT_EQ(received[0].authorization, "Bearer sess-a");

  // Even a 401 that asks for a login only changes the text shown. The checks after the loop cover
  // both faults: the token is still stored and no auth-changed event was sent.
  const struct {
    json fault;
    std::string error;
  } cases[] = {
      {{{"kind", "reply"}, {"status", 401}, {"body", R"({"error":{"code":"auth_required","message":"请先登录"}})"}},
       "没记上：请先登录"},
      {{{"kind", "close"}}, "连不上服务器，稍后再试"},
  };
  for (const auto& example : cases) {
    json fault = example.fault;
    fault["route"] = "/v1/want-more";
    fixture.relay.set_fault(fault);
    const auto failed = fixture.app.call("want_more");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, example.error);
  }
  EXPECT_EQ(fixture.relay_config().session_token, "sess-a");
  EXPECT_TRUE(fixture.shell().events_named("auth-changed").empty());
}

TEST_F(QuotaAndStatusTest, ThePingIsDatedAtUtcPlusEightOnAnyMachine) {
  relay::RelayAccess access;
  access.device_id = "dev-1";
  // Builds fixed moments, so the result depends neither on the machine's clock nor on its time
  // zone.
  const auto at = [](int64_t seconds) { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); };
  // 2026-01-01T17:30:00Z is already 01:30 on 2 January at UTC+08:00.
  EXPECT_EQ(stats_ping_body(access, at(1767288600)).dump(),
            R"({"device_id":"dev-1","event":"open","date":"2026-01-02"})");
  // 56400 seconds after midnight UTC is 23:40 at UTC+08:00, still the same day. With the case
  // above, the two moments lie on either side of the date change at 16:00 UTC.
  EXPECT_EQ(stats_ping_body(access, at(1767282000))["date"], "2026-01-01");  // 15:40Z
}

// Permission and login are both required. The first call has only the permission and the second
// only the login, so each condition is tested alone before the call that meets both.
TEST_F(QuotaAndStatusTest, ThePingGoesOutOnceWhenAllowedAndLoggedIn) {
  fixture.allow_statistics(true);
  start_usage_ping_if_allowed(fixture.state(), fixture.threads.starter());  // not logged in
  fixture.log_in("sess-a");
  fixture.allow_statistics(false);
  start_usage_ping_if_allowed(fixture.state(), fixture.threads.starter());  // not allowed
  // Covers both calls above: a refused ping does not even start a thread.
  EXPECT_EQ(fixture.threads.join_all(), 0u);

  fixture.allow_statistics(true);
  start_usage_ping_if_allowed(fixture.state(), fixture.threads.starter());
  EXPECT_EQ(fixture.threads.join_all(), 1u);
  const auto pings = fixture.relay.requests_to("/v1/stats");
  ASSERT_EQ(pings.size(), 1u);
  const json body = json::parse(pings[0].body);
  EXPECT_EQ(body["device_id"], fixture.relay_config().device_id);
  EXPECT_EQ(body["event"], "open");
  // The device id travels twice, in the JSON body and with the request itself, and both must match
  // the stored one.
  EXPECT_EQ(pings[0].device_id, fixture.relay_config().device_id);
  EXPECT_EQ(pings[0].authorization, "Bearer sess-a");
  EXPECT_EQ(pings[0].content_type, "application/json");
}

TEST_F(QuotaAndStatusTest, AFailedPingChangesNothing) {
  fixture.log_in("sess-a");
  fixture.allow_statistics(true);
  fixture.relay.set_fault({{"route", "/v1/stats"}, {"kind", "close"}});
  fixture.shell().clear_events();  // what start-up sent (the first greeting) is not the ping's
  start_usage_ping_if_allowed(fixture.state(), fixture.threads.starter());
  // Waits for the ping to fail before looking; without the join the checks could pass while it is
  // still running.
  EXPECT_EQ(fixture.threads.join_all(), 1u);
  EXPECT_EQ(fixture.relay_config().session_token, "sess-a");
  EXPECT_TRUE(fixture.shell().events().empty());
}

TEST_F(QuotaAndStatusTest, TheStatusLineCountsEveryMemoryAndTellsTheLogin) {
  {
    // The inner block releases the memory_store lock before get_relay_status is called, since that
    // command has to count the same store.
    auto memories = fixture.state().memory_store.lock();
    // The indexes 0, 3, 6 and 9 become resolved states and the other eight become facts without a
    // status. A count of 12 therefore shows that resolved memories are included.
    for (int i = 0; i < 12; ++i) {
      (*memories)->items.push_back(testing::stored_memory(
          "小事" + std::to_string(i), i % 3 == 0 ? store::MemoryKind::state : store::MemoryKind::fact,
          i % 3 == 0 ? std::optional(store::MemoryStatus::resolved) : std::nullopt));
    }
  }
  fixture.log_in("sess-a", "whale@example.com");
  const auto status = fixture.app.call("get_relay_status");
  ASSERT_TRUE(status.ok) << status.value;
  // Compares the whole text, so key order and extra keys matter too. sync_state is reported
  // separately from the login: it still reads not_logged_in while logged_in is true.
  EXPECT_EQ(status.value.dump(), R"({"relay_url":")" + fixture.relay.base_url() +
                                     R"(","is_mock_relay":false,"memory_count":12,"logged_in":true,)"
                                     R"("email":"whale@example.com","sync_state":"not_logged_in"})");
}

// Uses the plain AppFixture because the variable must be set before start(). The outer spaces and
// both trailing slashes have to go before the address is shown and recognised as the mock.
TEST(RelayStatusAddress, TheLocalTestRelayAddressIsTheMock) {
  testing::AppFixture app;
  app.variables["TIDEMOTE_RELAY_URL"] = "  http://127.0.0.1:8765// ";
  ASSERT_TRUE(app.start().has_value()) << app.errors.str();
  const auto status = app.call("get_relay_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["relay_url"], "http://127.0.0.1:8765");
  EXPECT_EQ(status.value["is_mock_relay"], true);
  EXPECT_EQ(status.value["logged_in"], false);
}

}  // namespace
}  // namespace tidemote::account
