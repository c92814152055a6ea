// Ending a login (logout, deletion, expiry) and the account check after start,
// against the local test relay.
#include <gtest/gtest.h>

#include <future>

#include "account/account_check.h"
#include "account/account_session.h"
#include "account/login_link.h"
#include "chat/send_chat.h"
#include "state/store_relay_config.h"
#include "support/account_fixture.h"
#include "support/bounded_wait.h"

namespace tidemote::account {
namespace {

using nlohmann::json;

// These tests drive the ways a login can end and check that memory, the saved config and the page
// events agree afterwards. Each test puts a session into the fixture, sets how the relay will
// answer a route, then runs a page command or calls the account function directly. A login that
// ends must clear the token and address and send both sync-status and auth-changed; a login that
// survives must keep its token. Faults stay set on the relay until replaced or cleared, so the
// order of steps within a test matters.
class SessionTest : public ::testing::Test {
 protected:
  // Reads the newest event of each kind, so sync or login events from earlier in a test do not
  // disturb it. The ASSERT lines guard back() on an empty list; they leave only this helper, and
  // the calling test goes on.
  void expect_logged_out_with(const std::string& message) {
    EXPECT_FALSE(fixture.relay_config().session_token.has_value());
    EXPECT_EQ(fixture.relay_config().account_email, "");
    EXPECT_FALSE(fixture.saved_relay_config().session_token.has_value());
    const auto sync = fixture.shell().events_named("sync-status");
    ASSERT_FALSE(sync.empty());
    EXPECT_EQ(sync.back().payload["state"], "not_logged_in");
    EXPECT_EQ(sync.back().payload["message"], message);
    const auto auth = fixture.shell().events_named("auth-changed");
    ASSERT_FALSE(auth.empty());
    EXPECT_EQ(auth.back().payload["logged_in"], false);
  }

  // GoogleTest builds a new object for each test, so the counters and recorded events start afresh
  // and exact counts can be compared.
  testing::AccountFixture fixture;
};

TEST_F(SessionTest, LogoutTellsTheRelayAndForgetsTheSession) {
  // The config is stored after the login so that the helper's look at the saved copy can show a
  // token being removed, not just one that was never written.
  fixture.log_in("sess-a");
  (void)state::store_relay_config(fixture.state());
  const auto out = fixture.app.call("auth_logout");
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value["logged_in"], false);
  EXPECT_EQ(out.value["email"], "");
  const auto sent = fixture.relay.requests_to("/v1/auth/logout");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].authorization, "Bearer sess-a");
  EXPECT_EQ(sent[0].body, "{}");
  expect_logged_out_with("已退出登录");
}

TEST_F(SessionTest, LogoutWithoutALoginSendsNothingAndStillAnnounces) {
  // With this route set to close the connection, an attempted logout request would run into a
  // failure. The command must succeed without trying one.
  fixture.relay.set_fault({{"route", "/v1/auth/logout"}, {"kind", "close"}});
  const auto out = fixture.app.call("auth_logout");
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_TRUE(fixture.relay.requests_to("/v1/auth/logout").empty());
  expect_logged_out_with("已退出登录");
}

// Walks one account through refusal, two failures and success. Only the last step may change the
// login.
TEST_F(SessionTest, DeletionEndsTheAccountOrSaysWhyNot) {
  const auto not_logged_in = fixture.app.call("auth_delete_account");
  EXPECT_FALSE(not_logged_in.ok);
  EXPECT_EQ(not_logged_in.value, "还没登录，没有可注销的账号");
  EXPECT_TRUE(fixture.relay.requests_to("/v1/account").empty());

  fixture.log_in("sess-a");
  // A closed connection gives no answer at all, so the text speaks of being offline. The 500 below
  // is an answer, and its error.message is appended to the failure text.
  fixture.relay.set_fault({{"route", "/v1/account"}, {"kind", "close"}});
  const auto offline = fixture.app.call("auth_delete_account");
  EXPECT_EQ(offline.value, "连不上服务器，账号还没注销，联网后再试");
  fixture.relay.set_fault({{"route", "/v1/account"},
                           {"kind", "reply"},
                           {"status", 500},
                           {"body", R"({"error":{"code":"boom","message":"坏了"}})"}});
  const auto failed = fixture.app.call("auth_delete_account");
  EXPECT_EQ(failed.value, "注销失败：坏了");
  EXPECT_EQ(fixture.relay_config().session_token, "sess-a");
  // Covers all three refused attempts so far, and also shows that the fixture's log_in raises no
  // auth-changed of its own.
  EXPECT_TRUE(fixture.shell().events_named("auth-changed").empty());

  fixture.relay.clear_faults();
  const auto deleted = fixture.app.call("auth_delete_account");
  ASSERT_TRUE(deleted.ok) << deleted.value;
  EXPECT_EQ(fixture.relay.requests_to("/v1/account").back().method, "DELETE");
  expect_logged_out_with("账号已注销，云端数据已删除");
}

TEST_F(SessionTest, DeletionWithAnExpiredSessionLogsOut) {
  fixture.log_in("sess-a");
  // The body is deliberately not JSON: the 401 status alone must be enough to recognise the
  // expiry.
  fixture.relay.set_fault({{"route", "/v1/account"}, {"kind", "reply"}, {"status", 401}, {"body", "not json"}});
  const auto expired = fixture.app.call("auth_delete_account");
  EXPECT_FALSE(expired.ok);
  // The caller's text mentions deletion, while the sync-status event checked next carries the
  // general expiry text.
  EXPECT_EQ(expired.value, "登录已过期，请重新登录后再注销");
  expect_logged_out_with("登录已过期，请重新登录");
}

TEST_F(SessionTest, TheAccountCheckRefreshesTheAddressAndPullsTheCloudState) {
  fixture.log_in("sess-a", "old@example.com");
  fixture.relay.set_fault({{"route", "/v1/me"},
                           {"kind", "reply"},
                           {"status", 200},
                           {"body", R"({"email":"top@example.com","account":{"email":""}})"}});
  refresh_account(fixture.state(), fixture.shell());
  EXPECT_EQ(fixture.relay_config().account_email, "top@example.com");
  EXPECT_EQ(fixture.saved_relay_config().account_email, "top@example.com");
  // Announced first, then a sync that pulls the cloud's data.
  EXPECT_EQ(fixture.pulled_syncs.load(), 1);
  // Counts the auth-changed events already sent when the pull arrived; 0 would mean the sync ran
  // before the announcement.
  EXPECT_EQ(fixture.auth_changes_before_pull.load(), 1);
  EXPECT_EQ(fixture.sync_requests.load(), 0);
  ASSERT_EQ(fixture.shell().events_named("auth-changed").size(), 1u);

  // The relay's own answer: the account's address.
  fixture.relay.clear_faults();
  fixture.relay.add_session("sess-a", "whale@example.com");
  refresh_account(fixture.state(), fixture.shell());
  EXPECT_EQ(fixture.relay_config().account_email, "whale@example.com");
  EXPECT_EQ(fixture.relay.requests_to("/v1/me").back().authorization, "Bearer sess-a");

  // Neither address: nothing stored, still announced and synced.
  fixture.relay.set_fault({{"route", "/v1/me"}, {"kind", "reply"}, {"status", 200}, {"body", R"({"account":null})"}});
  refresh_account(fixture.state(), fixture.shell());
  EXPECT_EQ(fixture.relay_config().account_email, "whale@example.com");
  // The counters run on through the test: three checks, three pulls and three announcements,
  // including the one that found no address.
  EXPECT_EQ(fixture.pulled_syncs.load(), 3);
  EXPECT_EQ(fixture.shell().events_named("auth-changed").size(), 3u);
}

TEST_F(SessionTest, TheAccountCheckSaysOfflineOnFailureAndLogsOutOnExpiry) {
  refresh_account(fixture.state(), fixture.shell());  // not logged in: nothing at all
  EXPECT_TRUE(fixture.relay.requests_to("/v1/me").empty());

  fixture.log_in("sess-a");
  fixture.relay.set_fault({{"route", "/v1/me"}, {"kind", "reply"}, {"status", 500}, {"body", "{}"}});
  refresh_account(fixture.state(), fixture.shell());
  // A 500 says nothing about the session, so the token must survive it.
  EXPECT_EQ(fixture.relay_config().session_token, "sess-a");
  const auto sync = fixture.shell().events_named("sync-status");
  // Exactly one event, so the check made before the login sent none.
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0].payload["state"], "offline");
  EXPECT_EQ(sync[0].payload["message"], "未同步，联网后自动同步");
  EXPECT_EQ(fixture.sync_requests.load(), 0);

  fixture.relay.clear_faults();
  fixture.relay.expire_session("sess-a");
  refresh_account(fixture.state(), fixture.shell());
  expect_logged_out_with("登录已过期，请重新登录");
}

TEST_F(SessionTest, AnExpiryEndsOnlyTheSessionThatWasSent) {
  fixture.log_in("sess-new");
  // Neither an older token nor a missing one matches the stored sess-new, so both calls must leave
  // it alone.
  for (const std::optional<std::string>& sent :
       {std::optional<std::string>("sess-old"), std::optional<std::string>(std::nullopt)}) {
    handle_session_expired(fixture.state(), fixture.shell(), sent);
    EXPECT_EQ(fixture.relay_config().session_token, "sess-new");
  }
  // Checked before the matching call, so the events the helper finds afterwards can come only from
  // that call.
  EXPECT_TRUE(fixture.shell().events_named("auth-changed").empty());
  EXPECT_TRUE(fixture.shell().events_named("sync-status").empty());
  handle_session_expired(fixture.state(), fixture.shell(), "sess-new");
  expect_logged_out_with("登录已过期，请重新登录");
}

// With the relay lock unusable nothing can be cleared or saved, but the pages still
// learn that the session has ended.
TEST_F(SessionTest, AnExpiryIsAnnouncedAlsoWhenTheRelayLockIsUnusable) {
  fixture.log_in("sess-a");
  // Throwing while the guard is alive unwinds through it and leaves the lock marked as failed for
  // later holders.
  try {
    auto relay_state = fixture.state().relay_state.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  handle_session_expired(fixture.state(), fixture.shell(), "sess-a");
  // The shared helper does not fit here, since it expects a cleared token.
  const auto sync = fixture.shell().events_named("sync-status");
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0].payload["state"], "not_logged_in");
  EXPECT_EQ(sync[0].payload["message"], "登录已过期，请重新登录");
  const auto auth = fixture.shell().events_named("auth-changed");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0].payload["logged_in"], false);

  // A request that went without a token still proves nothing.
  handle_session_expired(fixture.state(), fixture.shell(), std::nullopt);
  EXPECT_EQ(fixture.shell().events_named("auth-changed").size(), 1u);
}

// The token never goes in clear text to another host, and the relay cannot know the
// user without it: the commands that need the login say the address must use https,
// send nothing and keep the login. (Decided before sending: no remote host is asked.)
TEST_F(SessionTest, APlainHttpRelayOnAnotherHostIsNotAskedAndTheLoginStays) {
  fixture.log_in("sess-a");
  {
    // The inner block releases the lock before the commands run, as they have to read the same
    // relay state.
    auto relay_state = fixture.state().relay_state.lock();
    (*relay_state)->relay_config.relay_url = "http://relay.example";
  }
  const struct {
    const char* command;
    const char* error;
  } cases[] = {
      {"auth_delete_account", "中继地址没用 https，登录凭证不能明着传过去，换成 https 的地址再注销"},
      {"want_more", "中继地址没用 https，登录凭证不能明着传过去，换成 https 的地址再点"},
      {"sync_now", "中继地址没用 https，登录凭证不能明着传过去，换成 https 的地址再同步"},
  };
  for (const auto& example : cases) {
    const auto answer = fixture.app.call(example.command);
    EXPECT_FALSE(answer.ok) << example.command;
    EXPECT_EQ(answer.value, example.error) << example.command;
    EXPECT_EQ(fixture.relay_config().session_token, "sess-a") << example.command;
  }
  // Looks at all routes, so a request to an unexpected path would also show.
  EXPECT_TRUE(fixture.relay.relay().received_requests().empty());
  EXPECT_TRUE(fixture.shell().events_named("auth-changed").empty());
  const auto sync = fixture.shell().events_named("sync-status");
  // Three refused commands leave one sync-status between them. It says pending, not not_logged_in,
  // because the login is still held.
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0].payload["state"], "pending");
  EXPECT_EQ(sync[0].payload["message"], "未同步：中继地址要用 https");
}

// A chat reply that began before a new login answers 401 for the old session only
// after the new login is stored: the new login stays.
TEST_F(SessionTest, ALate401NeverLogsOutANewerLogin) {
  fixture.log_in("sess-old");
  fixture.relay.expire_session("sess-old");
  {
    // The 401 head comes first, the body after the new login.
    json fault = {{"route", "/v1/chat"}, {"kind", "stream"}, {"status", 401}, {"content_type", "application/json"}};
    // The JSON is cut in the middle, so the error code cannot be parsed until the second piece has
    // arrived.
    fault["pieces_base64"] = {testing::base64(R"({"error":{"code":"auth_required",)"),
                              testing::base64(R"("message":"过期"}})")};
    // This delay is the time in which the new login must be stored. If the login took longer, the
    // old answer would come first and the test would no longer exercise the race.
    fault["piece_delay_ms"] = 1500;
    fault["ending"] = "end";
    fixture.relay.set_fault(fault);
  }
  {
    auto relay_state = fixture.state().relay_state.lock();
    (*relay_state)->http_client = relay::RelayClient();  // the standard limits: the slow body is read
  }
  // Runs the turn on its own thread. The future's destructor waits for that thread, so an ASSERT
  // that leaves early cannot destroy the fixture under it.
  auto reply = std::async(std::launch::async, [&] {
    return chat::send_chat(fixture.state(), fixture.shell(), "你好", std::nullopt, fixture.threads.starter());
  });
  // Once the request is at the relay, it has left with the old session; logging in sooner could
  // let the turn pick up the new token.
  ASSERT_TRUE(testing::wait_until("the chat request at the relay",
                                  [&] { return !fixture.relay.requests_to("/v1/chat").empty(); }));

  const auto confirmed = fixture.log_in_by_link("new@example.com");
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error();
  const std::optional<std::string> new_token = fixture.relay_config().session_token;
  ASSERT_TRUE(new_token.has_value());

  ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the chat turn never ended";
  const auto answered = reply.get();
  ASSERT_TRUE(answered.has_value()) << answered.error();
  // The refusal arrives as an ordinary answer with an error_code, not as the error side of the
  // result.
  EXPECT_EQ((*answered)["error_code"], "auth_required");
  EXPECT_EQ(fixture.relay_config().session_token, new_token);
  EXPECT_EQ(fixture.relay_config().account_email, "new@example.com");
  EXPECT_EQ(fixture.saved_relay_config().session_token, new_token);
  // A logout caused by the late 401 would have put logged_in false last.
  EXPECT_EQ(fixture.shell().events_named("auth-changed").back().payload["logged_in"], true);
}

}  // namespace
}  // namespace tidemote::account
