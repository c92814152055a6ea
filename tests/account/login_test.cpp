// Logging in by e-mail link, through the bridge commands, against the local test relay.
#include <gtest/gtest.h>

#include "account/login_link.h"
#include "support/account_fixture.h"
#include "support/sync_device.h"
#include "sync/sync_run.h"

namespace tidemote::account {
namespace {

using nlohmann::json;

// GoogleTest builds a new object for each test, so faults, recorded requests, events and the
// stored login do not carry over. The helpers go through the bridge commands with JSON text, so
// argument reading and answer building are tested along with the login itself.
class LoginTest : public ::testing::Test {
 protected:
  // The default is sent as an explicit JSON null, which stands for a page that names no zone.
  platform::CallAnswer request_link(const std::string& email, const json& timezone = nullptr) {
    return fixture.app.call("auth_request_link", json{{"email", email}, {"timezone", timezone}}.dump());
  }
  platform::CallAnswer poll(const std::string& request_id, const std::string& poll_token) {
    return fixture.app.call("auth_poll", json{{"requestId", request_id}, {"pollToken", poll_token}}.dump());
  }
  // The ticket must be a successful answer: a refusal holds a text, not the two fields read here.
  // Callers assert ticket.ok first.
  platform::CallAnswer poll(const platform::CallAnswer& ticket) {
    return poll(ticket.value["request_id"].get<std::string>(), ticket.value["poll_token"].get<std::string>());
  }
  // ASSERT macros need a void function, so an empty list is reported with EXPECT and answered with
  // a null value. That keeps back() from being called on an empty vector.
  json last_body(const std::string& path) {
    const auto received = fixture.relay.requests_to(path);
    EXPECT_FALSE(received.empty()) << path;
    return received.empty() ? json() : json::parse(received.back().body);
  }
  std::size_t events(const std::string& name) { return fixture.shell().events_named(name).size(); }

  testing::AccountFixture fixture;
};

TEST_F(LoginTest, ARequestSendsTheTrimmedAddressAndTheZoneOfTheOffset) {
  const auto ticket = request_link("  whale@example.com\t");
  ASSERT_TRUE(ticket.ok) << ticket.value;
  EXPECT_EQ(ticket.value["ok"], true);
  EXPECT_FALSE(ticket.value["request_id"].get<std::string>().empty());
  EXPECT_FALSE(ticket.value["poll_token"].get<std::string>().empty());
  const auto received = fixture.relay.requests_to("/v1/auth/request-link");
  ASSERT_EQ(received.size(), 1u);
  // Keys in ascending byte order; the fixture's clock is at UTC+08:00.
  EXPECT_EQ(received[0].body, R"({"device_id":")" + fixture.relay_config().device_id +
                                  R"(","email":"whale@example.com","os":"windows","timezone":"Asia/Shanghai"})");
  // Nobody is logged in yet, so the request carries no session.
  EXPECT_FALSE(received[0].authorization.has_value());

  // A zone named by the page is trimmed and wins over the clock's offset. A blank one counts as
  // not given, so the 28800-second offset decides again and gives Asia/Shanghai.
  ASSERT_TRUE(request_link("whale@example.com", " Europe/Berlin ").ok);
  EXPECT_EQ(last_body("/v1/auth/request-link")["timezone"], "Europe/Berlin");
  ASSERT_TRUE(request_link("whale@example.com", "  ").ok);
  EXPECT_EQ(last_body("/v1/auth/request-link")["timezone"], "Asia/Shanghai");
}

TEST_F(LoginTest, ABadAddressIsRefusedWithoutAskingTheRelay) {
  for (const char* address : {"a@bc", "a b@c.co", "", "a@@b.co"}) {
    const auto refused = request_link(address);
    EXPECT_FALSE(refused.ok) << address;
    EXPECT_EQ(refused.value, "邮箱看起来不对，检查一下再发") << address;
  }
  // Checked before the call without an address, so it covers the four bad addresses above. The
  // empty text is among them: it gets the same message as a malformed address, while a missing
  // argument is only required to fail.
  EXPECT_TRUE(fixture.relay.requests_to("/v1/auth/request-link").empty());
  const auto missing = fixture.app.call("auth_request_link", "{}");
  EXPECT_FALSE(missing.ok);
}

// The cases cover the ways a reply can be useless. A blank request_id counts as missing even
// beside a good poll_token, and an empty body with status 200 is reported as a missing id, not as
// a parse error. A negative expires_in fails the parse because the field is unsigned. For an error
// status the relay's own message follows the prefix, and a closed connection has a text without
// the prefix.
TEST_F(LoginTest, RequestLinkReplyFailuresHaveTheirTexts) {
  const struct {
    json fault;
    std::string error;
  } cases[] = {
      {{{"kind", "reply"}, {"status", 200}, {"body", R"({"ok":true,"request_id":" ","poll_token":"p"})"}},
       "发送失败：服务器没给确认编号，稍后再试"},
      {{{"kind", "reply"}, {"status", 200}, {"body", ""}}, "发送失败：服务器没给确认编号，稍后再试"},
      {{{"kind", "reply"}, {"status", 200}, {"body", R"({"request_id":"r","poll_token":"p","expires_in":-1})"}},
       "发送失败：中继响应解析失败: invalid value: integer `-1`, expected u64"},
      {{{"kind", "reply"}, {"status", 500}, {"body", R"({"error":{"code":"boom","message":"坏了"}})"}},
       "发送失败：坏了"},
      {{{"kind", "close"}}, "连不上服务器，检查网络后再试"},
  };
  for (const auto& example : cases) {
    // The table is const, so the route is added to a copy.
    json fault = example.fault;
    fault["route"] = "/v1/auth/request-link";
    fixture.relay.set_fault(fault);
    const auto failed = request_link("whale@example.com");
    EXPECT_FALSE(failed.ok) << example.fault;
    EXPECT_EQ(failed.value, example.error) << example.fault;
    fixture.relay.clear_faults();
  }
}

TEST_F(LoginTest, PendingAndEndedPollsStoreNothing) {
  const auto ticket = request_link("whale@example.com");
  ASSERT_TRUE(ticket.ok);
  const auto pending = poll(ticket);
  ASSERT_TRUE(pending.ok) << pending.value;
  EXPECT_EQ(pending.value["status"], "pending");
  EXPECT_FALSE(pending.value.contains("email"));
  EXPECT_EQ(pending.value["sync"]["state"], "not_logged_in");
  // An id the relay does not know is a normal answer with status "expired", not a failed call, so
  // the page can treat it like a link that ran out.
  const auto unknown = poll("req-none", "x");
  ASSERT_TRUE(unknown.ok);
  EXPECT_EQ(unknown.value["status"], "expired");

  // The same ticket now gets a forced reply. It shows that limits are passed on even when the
  // status brings no login.
  fixture.relay.set_fault({{"route", "/v1/auth/poll"},
                           {"kind", "reply"},
                           {"status", 200},
                           {"body", R"({"status":"used","limits":{"daily_limit":50}})"}});
  const auto used = poll(ticket);
  ASSERT_TRUE(used.ok);
  EXPECT_EQ(used.value["status"], "used");
  EXPECT_EQ(used.value["limits"]["daily_limit"], 50);

  // These checks cover all three polls above: without a confirmation there is no token, no
  // announcement and no sync request.
  EXPECT_FALSE(fixture.relay_config().session_token.has_value());
  EXPECT_EQ(events("auth-changed"), 0u);
  EXPECT_EQ(fixture.sync_requests.load(), 0);
}

// Follows one login from request to stored session. The relay must confirm the request before the
// poll; otherwise the answer would be "pending", as in the test above.
TEST_F(LoginTest, AConfirmedLoginIsStoredAnnouncedAndSynced) {
  const auto ticket = request_link("whale@example.com");
  ASSERT_TRUE(ticket.ok);
  // Stands in for the user opening the link from the e-mail.
  fixture.relay.confirm_login(ticket.value["request_id"].get<std::string>());
  const auto confirmed = poll(ticket);
  ASSERT_TRUE(confirmed.ok) << confirmed.value;
  EXPECT_EQ(confirmed.value["status"], "confirmed");
  EXPECT_EQ(confirmed.value["email"], "whale@example.com");
  EXPECT_EQ(confirmed.value["limits"]["daily_limit"], 50);

  const store::RelayConfig stored = fixture.relay_config();
  ASSERT_TRUE(stored.session_token.has_value());
  EXPECT_EQ(stored.account_email, "whale@example.com");
  // It survives a restart: config.json holds it (protected, never in clear text).
  const store::RelayConfig saved = fixture.saved_relay_config();
  // The reader gets the same token back, while the raw text of the file does not contain it. Both
  // are needed: the second check alone would also pass if the token had never been saved.
  EXPECT_EQ(saved.session_token, stored.session_token);
  EXPECT_EQ(testing::read_text(store::relay_config_path(fixture.app.data_dir())).find(*stored.session_token),
            std::string::npos);

  const auto announced = fixture.shell().events_named("auth-changed");
  // One announcement comes before the pull and one after it, so pages can show the login at once
  // and read again when the pulled data is in. Both must be out by the time the poll answers.
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[0].payload["logged_in"], true);
  EXPECT_EQ(announced[0].payload["email"], "whale@example.com");
  const auto sync_events = fixture.shell().events_named("sync-status");
  ASSERT_FALSE(sync_events.empty());
  EXPECT_EQ(sync_events[0].payload["state"], "pending");
  EXPECT_EQ(sync_events[0].payload["message"], "登录成功，正在同步…");
  // A sync that pulls first ran, between the two announcements, before the answer.
  EXPECT_EQ(fixture.pulled_syncs.load(), 1);
  // The count is taken when the pull starts. A 1 here together with 2 in total proves the order:
  // announce, pull, announce.
  EXPECT_EQ(fixture.auth_changes_before_pull.load(), 1);
  // The login runs its pulling sync directly and does not also ask for an ordinary one.
  EXPECT_EQ(fixture.sync_requests.load(), 0);

  const auto status = fixture.app.call("get_auth_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["logged_in"], true);
  EXPECT_EQ(status.value["email"], "whale@example.com");
}

// With sync as shipped: what another computer stored is here when the poll answers.
TEST_F(LoginTest, AConfirmedLoginAnswersAfterPullingTheCloudState) {
  // Puts the real sync behind the hook that the login calls. The result is dropped because the
  // sync state in the poll's answer shows how it went. The hook uses the test object, which
  // outlives the calls made here.
  fixture.state().hooks.sync_with_pull = [this](platform::Shell& shell) {
    (void)sync::run_sync(fixture.state(), shell, true);
  };
  // The cloud must be filled before the login, because the pull happens inside the confirming
  // poll.
  testing::set_cloud(fixture.relay, 3,
                     {{"memories",
                       {{{"id", "mem-cloud"},
                         {"text", "住在杭州"},
                         {"kind", "fact"},
                         {"created_at", "2026-01-05T00:00:00Z"},
                         {"updated_at", "2026-01-05T00:00:00Z"},
                         {"source", "chat"}}}}});
  const auto confirmed = fixture.log_in_by_link("whale@example.com");
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error();
  EXPECT_EQ((*confirmed)["sync"]["state"], "synced");
  const auto memories = fixture.app.call("get_memories");
  ASSERT_TRUE(memories.ok);
  // Exactly one: the cloud's memory has arrived, and it was not added twice.
  ASSERT_EQ(memories.value.size(), 1u);
  EXPECT_EQ(memories.value[0]["text"], "住在杭州");
  const auto announced = fixture.shell().events_named("auth-changed");
  EXPECT_EQ(announced.size(), 2u);
}

// The forced reply answers any poll, so the made-up "r" and "p" need no earlier request. A token
// is enough for a login: with a null account the address is stored as empty text and the answer
// has no limits. Without a usable token the confirmation is an error.
TEST_F(LoginTest, AConfirmationWithoutAccountOrTokenIsHandled) {
  fixture.relay.set_fault({{"route", "/v1/auth/poll"},
                           {"kind", "reply"},
                           {"status", 200},
                           {"body", R"({"status":"confirmed","session_token":"sess-plain","account":null})"}});
  const auto confirmed = poll("r", "p");
  ASSERT_TRUE(confirmed.ok) << confirmed.value;
  EXPECT_EQ(confirmed.value["email"], "");
  EXPECT_FALSE(confirmed.value.contains("limits"));
  EXPECT_EQ(fixture.relay_config().session_token, "sess-plain");
  EXPECT_EQ(fixture.relay_config().account_email, "");

  // An absent token and one of blanks only must end in the same message.
  for (const char* body : {R"({"status":"confirmed"})", R"({"status":"confirmed","session_token":"  "})"}) {
    fixture.relay.set_fault({{"route", "/v1/auth/poll"}, {"kind", "reply"}, {"status", 200}, {"body", body}});
    const auto failed = poll("r", "p");
    EXPECT_FALSE(failed.ok) << body;
    EXPECT_EQ(failed.value, "登录确认了，但没拿到登录凭证，请重新发送链接") << body;
  }
}

TEST_F(LoginTest, PollFailuresHaveTheirTexts) {
  // A lost connection while polling says that retrying goes on, unlike the text for a failed link
  // request, which asks the user to try again.
  fixture.relay.set_fault({{"route", "/v1/auth/poll"}, {"kind", "close"}});
  const auto offline = poll("r", "p");
  EXPECT_FALSE(offline.ok);
  EXPECT_EQ(offline.value, "连不上服务器，正在重试…");
  fixture.relay.set_fault({{"route", "/v1/auth/poll"},
                           {"kind", "reply"},
                           {"status", 503},
                           {"body", R"({"error":{"code":"busy","message":"忙"}})"}});
  const auto busy = poll("r", "p");
  EXPECT_EQ(busy.value, "确认状态读失败：忙");
}

TEST_F(LoginTest, AConfirmedLoginPingsOnlyWhenStatisticsAreAllowed) {
  // The forbidden round comes first and must start no thread. The single ping counted after the
  // loop can then only come from the second round.
  for (const bool allowed : {false, true}) {
    fixture.allow_statistics(allowed);
    const auto confirmed = fixture.log_in_by_link("whale@example.com");
    ASSERT_TRUE(confirmed.has_value()) << confirmed.error();
    // Joining also makes sure that the ping has reached the relay before its requests are counted.
    EXPECT_EQ(fixture.threads.join_all(), allowed ? 1u : 0u);
  }
  const auto pings = fixture.relay.requests_to("/v1/stats");
  ASSERT_EQ(pings.size(), 1u);
  // The ping goes out with a session, so the token was in place before the ping was built.
  EXPECT_TRUE(pings[0].authorization.has_value());
}

}  // namespace
}  // namespace tidemote::account
