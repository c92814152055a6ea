// The local test relay itself: that it answers like a relay (logins that confirm
// themselves, sessions, quota, sync revisions), never logs a bearer token, and keeps
// its accounts across a restart only when given a state file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <thread>

#include "relay/relay_request.h"
#include "relay_accounts.h"
#include "support/bounded_wait.h"
#include "support/temp_folder.h"
#include "support/test_relay_fixture.h"

namespace tidemote::relay {
namespace {

// Every request of these tests goes out as the one device "device-9", the id the log line and the
// login bodies below also use. A token of std::nullopt makes an access that is not signed in, as
// the login requests need.
RelayAccess device_nine_access(const std::string& base_url, std::optional<std::string> token) {
  return RelayAccess{base_url, "device-9", std::move(token), testing::relay_client(), false};
}

// Builds a JSON object whose members stay in the order written here. Starting from object()
// matters for an empty list, which gives {} where a default-made value would be null. If a key is
// listed twice, the later value replaces the earlier one.
nlohmann::ordered_json object(std::initializer_list<std::pair<const char*, nlohmann::ordered_json>> members) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  for (const auto& [key, member] : members) value[key] = member;
  return value;
}

TEST(TestRelayTest, LogsOneLinePerRequestWithoutTheToken) {
  std::ostringstream log;
  // The options carry a pointer to the stream, so log is declared before the relay and outlives
  // it.
  test_relay::TestRelayOptions options = testing::quick_relay_options();
  options.log = &log;
  testing::TestRelayFixture relay(options);
  relay.add_session("very-secret-token");
  ASSERT_TRUE(
      call_relay_json(device_nine_access(relay.base_url(), "very-secret-token"), "GET", "/v1/me", std::nullopt));
  // The relay is stopped before the log is first read: it serves from another thread than this
  // one, and a string stream has no locking of its own.
  relay.relay().stop();
  // The line says "bearer yes" when a token came with the request, which shows that it was seen
  // without showing what it was. The check after this one searches the whole log, not just this
  // line.
  EXPECT_NE(log.str().find("GET /v1/me -> 200 (device device-9, bearer yes)"), std::string::npos) << log.str();
  EXPECT_EQ(log.str().find("very-secret-token"), std::string::npos);
}

TEST(TestRelayTest, EmailLoginConfirmsItselfAfterAMomentAndTheSessionWorks) {
  testing::TestRelayFixture relay;
  const auto anonymous = device_nine_access(relay.base_url(), std::nullopt);
  const auto ticket =
      call_relay_json(anonymous, "POST", "/v1/auth/request-link",
                      object({{"device_id", "device-9"}, {"email", "a@b.co"}, {"os", "windows"}, {"timezone", ""}}));
  ASSERT_TRUE(ticket.has_value());
  // Both poll_token and request_id from the ticket go back in each poll, along with the device id
  // that asked for the link.
  const nlohmann::json ticket_json = ticket->to_nlohmann();
  const auto poll_body = object({{"device_id", "device-9"},
                                 {"poll_token", ticket_json["poll_token"]},
                                 {"request_id", ticket_json["request_id"]}});

  // The wait below changes status and confirmed through captured references, so the checks after
  // it see the last reply.
  std::string status = "pending";
  nlohmann::json confirmed;
  ASSERT_TRUE(testing::wait_until(
      "the email login to leave pending",
      [&] {
        const auto polled = call_relay_json(anonymous, "POST", "/v1/auth/poll", poll_body);
        // A failed poll also ends the wait. Its message goes into status, so the comparison with
        // "confirmed" prints the cause at once instead of the wait running to its bound.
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
  // The same poll body is sent once more. A confirmed login is answered as confirmed only once and
  // then as "used", so the session token has to come from the reply kept in confirmed.
  const auto again = call_relay_json(anonymous, "POST", "/v1/auth/poll", poll_body);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->to_nlohmann()["status"], "used");

  const auto signed_in = device_nine_access(relay.base_url(), confirmed["session_token"].get<std::string>());
  const auto me = call_relay_json(signed_in, "GET", "/v1/me", std::nullopt);
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(me->to_nlohmann()["email"], "a@b.co");
  // The logout has an empty object as its body. The next request reuses the very same access, so
  // its auth_required can only come from the session having ended.
  ASSERT_TRUE(call_relay_json(signed_in, "POST", "/v1/auth/logout", nlohmann::ordered_json::object()));
  const auto after_logout = call_relay_json(signed_in, "GET", "/v1/me", std::nullopt);
  ASSERT_FALSE(after_logout.has_value());
  EXPECT_EQ(after_logout.error().code, "auth_required");
}

TEST(TestRelayTest, SyncKeepsRevisionsAndAnswersAStaleBaseWithAConflict) {
  testing::TestRelayFixture relay;
  relay.add_session("token-s");
  const auto access = device_nine_access(relay.base_url(), "token-s");
  const auto empty = call_relay_json(access, "GET", "/v1/sync", std::nullopt);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->to_nlohmann()["revision"], 0);

  const auto state = object({{"memories", nlohmann::ordered_json::array()}, {"chat_cleared_at", "x"}});
  // A write names the revision it was made from. Here base 0 matches the empty store's revision 0,
  // so it is accepted and the revision becomes 1.
  const auto accepted = call_relay_json(access, "PUT", "/v1/sync", object({{"base_revision", 0}, {"state", state}}));
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->to_nlohmann()["revision"], 1);

  // This repeats base 0 while the relay is at 1. It goes through relay_request, which hands back a
  // 409 as a reply with status and body; call_relay_json reports a refused status as an error, as
  // the quota test shows.
  const auto stale = relay_request(access, "PUT", "/v1/sync", object({{"base_revision", 0}, {"state", state}}));
  ASSERT_TRUE(stale.has_value());
  EXPECT_EQ(stale->status, 409);
  // The conflict reply carries the current revision and state, which is what a client needs to
  // redo its change on base 1. The revision is still 1, so the refused write did not count.
  EXPECT_EQ(stale->value.to_nlohmann()["revision"], 1);
  EXPECT_EQ(stale->value.to_nlohmann()["state"]["chat_cleared_at"], "x");
}

TEST(TestRelayTest, AUsedUpQuotaAnswersWithTheQuota) {
  testing::TestRelayFixture relay;
  relay.add_session("token-q");
  // One request used out of a limit of one leaves 1 - 1 = 0 remaining, so the very next chat is
  // refused.
  relay.set_quota(1, 1);
  const auto chat = call_relay_json(device_nine_access(relay.base_url(), "token-q"), "POST", "/v1/chat",
                                    object({{"messages", nlohmann::ordered_json::array()}, {"stream", false}}));
  ASSERT_FALSE(chat.has_value());
  EXPECT_EQ(chat.error().code, "daily_quota_exceeded");
  EXPECT_EQ(chat.error().http_status, 429);
  ASSERT_TRUE(chat.error().limits.has_value());
  EXPECT_EQ(chat.error().limits->daily_limit, 1u);
  EXPECT_EQ(chat.error().limits->remaining, 0u);
  // The reset time depends on when the test runs, so only its presence is checked.
  EXPECT_FALSE(chat.error().limits->reset_at.empty());
}

// Two relays given the same file through this function stand for one relay before and after a
// restart.
test_relay::TestRelayOptions kept_in(const std::filesystem::path& file) {
  test_relay::TestRelayOptions options = testing::quick_relay_options();
  options.state_file = file;
  return options;
}

TEST(TestRelayTest, WithAStateFileARestartKeepsTheLoginAndTheCloudCopy) {
  testing::TempFolder folder;
  // The run-profile folder does not exist yet, so the relay has to make it before it can save.
  const std::filesystem::path file = folder / "run-profile" / "test-relay.json";
  const auto state = object({{"memories", nlohmann::ordered_json::array()}, {"chat_cleared_at", "kept"}});
  {
    // The inner scope ends the first relay before its file is examined and before the second one
    // reads it.
    testing::TestRelayFixture relay(kept_in(file));
    relay.add_session("sess-kept", "a@b.co");
    // A second session of the same account, logged out below, shows that the end of a session is
    // saved as well as its start.
    relay.add_session("sess-gone", "a@b.co");
    const auto access = device_nine_access(relay.base_url(), "sess-kept");
    ASSERT_TRUE(call_relay_json(access, "PUT", "/v1/sync", object({{"base_revision", 0}, {"state", state}})));
    // This chat counts as one request of today's quota, the daily_used of 1 that is expected after
    // the restart.
    ASSERT_TRUE(call_relay_json(access, "POST", "/v1/chat",
                                object({{"messages", nlohmann::ordered_json::array()}, {"stream", false}})));
    ASSERT_TRUE(call_relay_json(device_nine_access(relay.base_url(), "sess-gone"), "POST", "/v1/auth/logout",
                                nlohmann::ordered_json::object()));
  }
  // Masking with perms::all leaves the permission bits, which must be exactly read and write for
  // the owner (0600).
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".part"));

  testing::TestRelayFixture restarted(kept_in(file));
  const auto access = device_nine_access(restarted.base_url(), "sess-kept");
  const auto me = call_relay_json(access, "GET", "/v1/me", std::nullopt);
  ASSERT_TRUE(me.has_value()) << me.error().message;
  EXPECT_EQ(me->to_nlohmann()["email"], "a@b.co");
  EXPECT_EQ(me->to_nlohmann()["limits"]["daily_used"], 1) << "today's count stays";
  const auto cloud = call_relay_json(access, "GET", "/v1/sync", std::nullopt);
  ASSERT_TRUE(cloud.has_value());
  EXPECT_EQ(cloud->to_nlohmann()["revision"], 1);
  EXPECT_EQ(cloud->to_nlohmann()["state"]["chat_cleared_at"], "kept");
  const auto ended =
      call_relay_json(device_nine_access(restarted.base_url(), "sess-gone"), "GET", "/v1/me", std::nullopt);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().http_status, 401) << "a logout stays a logout";

  // Tests start their relays without the file: nothing of it there.
  testing::TestRelayFixture clean;
  const auto fresh = call_relay_json(device_nine_access(clean.base_url(), "sess-kept"), "GET", "/v1/me", std::nullopt);
  ASSERT_FALSE(fresh.has_value());
  EXPECT_EQ(fresh.error().http_status, 401);
}

TEST(TestRelayTest, AStateFileOfAnotherDayOrDamagedIsReadSoundly) {
  testing::TempFolder folder;
  const std::filesystem::path file = folder / "test-relay.json";
  // A state file written by hand: all 5 of 5 requests used, but on a day long past, and a cloud
  // copy with a revision and no state. The limit of 5 must survive the load while the count of
  // that old day falls back to 0.
  testing::write_text(file, R"({"sessions":{"sess-old":"a@b.co"},"accounts":{"a@b.co":{)"
                            R"("quota":{"daily_limit":5,"daily_used":5,"day":"2000-01-01"},"cloud":{"revision":4}}}})");
  {
    testing::TestRelayFixture relay(kept_in(file));
    const auto me = call_relay_json(device_nine_access(relay.base_url(), "sess-old"), "GET", "/v1/me", std::nullopt);
    ASSERT_TRUE(me.has_value()) << me.error().message;
    EXPECT_EQ(me->to_nlohmann()["limits"]["daily_limit"], 5);
    EXPECT_EQ(me->to_nlohmann()["limits"]["daily_used"], 0) << "a new day, a new quota";
  }
  // The text breaks off in the middle of a key, as a half-written file would.
  testing::write_text(file, R"({"sessions":{"sess-old":"a@b.co"},"accou)");
  // The relay is made directly here, not through the fixture, because the test needs the result of
  // start() itself.
  test_relay::TestRelay relay(kept_in(file));
  const auto started = relay.start(0);
  ASSERT_FALSE(started.has_value()) << "a damaged file is not silently replaced";
  EXPECT_NE(started.error().find("is damaged"), std::string::npos) << started.error();
  EXPECT_NE(started.error().find(file.string()), std::string::npos) << started.error();
}

// A second relay started on the port of a running one, as a second `make run` does,
// says that the port is taken and leaves the running one's state file alone.
TEST(TestRelayTest, APortThatARunningRelayListensOnIsRefused) {
  testing::TempFolder folder;
  const std::filesystem::path file = folder / "test-relay.json";
  testing::TestRelayFixture running(kept_in(file));
  running.add_session("sess-first", "a@b.co");
  // Replacing a file by renaming another over it gives the name a new inode even when the text is
  // the same. Comparing inodes therefore finds a rewrite that comparing the text would miss.
  const auto inode = [&] {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
  };
  const auto kept_inode = inode();
  const std::string kept_text = testing::read_text(file);

  test_relay::TestRelay second(kept_in(file));
  const auto started = second.start(running.relay().port());
  ASSERT_FALSE(started.has_value()) << "a second relay listens on port " << running.relay().port();
  EXPECT_NE(started.error().find("is taken"), std::string::npos) << started.error();
  EXPECT_NE(started.error().find(std::to_string(running.relay().port())), std::string::npos) << started.error();
  EXPECT_EQ(inode(), kept_inode) << "the state file was replaced by the relay that did not start";
  EXPECT_EQ(testing::read_text(file), kept_text);
  const auto me = call_relay_json(device_nine_access(running.base_url(), "sess-first"), "GET", "/v1/me", std::nullopt);
  ASSERT_TRUE(me.has_value()) << me.error().message;
  EXPECT_EQ(me->to_nlohmann()["email"], "a@b.co");
}

// A link left at a name the relay might write through: the file it points to stays as
// it was, and the state file is a regular file of the owner's only.
TEST(TestRelayTest, TheStateFileIsNeverWrittenThroughALinkLeftBesideIt) {
  testing::TempFolder folder;
  const std::filesystem::path file = folder / "test-relay.json";
  const std::filesystem::path elsewhere = folder / "someone-elses.txt";
  testing::write_text(elsewhere, "not the relay's\n");
  // The other file is readable by everyone (0644), so its mode differs from the 0600 expected of
  // the state file.
  std::filesystem::permissions(elsewhere, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                              std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  // The relay's temporary name is the state file's name with ".part" added. Opening it through the
  // link would overwrite the other file, and renaming the link itself would leave the state file
  // as a link.
  std::filesystem::create_symlink(elsewhere, file.string() + ".part");
  {
    testing::TestRelayFixture relay(kept_in(file));
    relay.add_session("sess-kept", "a@b.co");
  }
  EXPECT_EQ(testing::read_text(elsewhere), "not the relay's\n");
  // symlink_status looks at the name itself. Plain status would follow a link and accept the
  // regular file behind it.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)))
      << "the state file is not a regular file of its own";
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The session must be in the file, which shows that the relay did save despite the link in its
  // way.
  EXPECT_NE(testing::read_text(file).find("sess-kept"), std::string::npos);
}

}  // namespace
}  // namespace tidemote::relay
