/*
 * Takes shell commands through their approval life: a request gets an id, a decision on that id
 * runs or refuses the command, and a look-up by id shows the state it is left in. Calls go through
 * the app fixture by name with JSON arguments, and the results are compared as exact answers,
 * events and audit log text. A decision is final, so tests that need two outcomes make two
 * requests. Time comes from the fixture's clock, which tests move by hand. The last test uses a
 * fixture with a relay, because it needs a connection kept open while a command starts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/app_fixture.h"
#include "support/bounded_wait.h"
#include "support/descriptor_listing.h"
#include "support/relay_app_fixture.h"
#include "support/temp_folder.h"

namespace tidemote::workspace {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

struct Approvals : ::testing::Test {
  // A fatal failure here makes gtest skip the test body, so no test runs against an app that did
  // not start.
  void SetUp() override { ASSERT_TRUE(app.start().has_value()); }

  platform::CallAnswer call(const std::string& name, const nlohmann::json& args) { return app.call(name, args.dump()); }
  // ASSERT cannot be used in a function that returns a value, so a refused request is only
  // recorded as a failure and its refusal text comes back in place of an id.
  std::string request(const std::string& command, const std::string& purpose = "看看") {
    auto answer = call("cmd_request", {{"command", command}, {"purpose", purpose}});
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.value.get<std::string>();
  }
  // The answer is returned unchecked because several tests expect a refusal.
  platform::CallAnswer decide(const std::string& id, bool approved) {
    return call("cmd_decide", {{"id", id}, {"approved", approved}});
  }
  std::string audit() const { return read_text(app.data_dir() / "audit.log"); }
  fs::path workspace() const { return app.home / "home/Documents/潮粒工作区"; }

  // gtest builds a new fixture object for each test, so numbering starts again at cmd-1 and
  // literal ids can be used in the expectations.
  testing::AppFixture app;
};

TEST_F(Approvals, RequestsAreCheckedNumberedRecordedAndAnnounced) {
  const std::string blanks = "   ";
  EXPECT_EQ(call("cmd_request", {{"command", blanks}, {"purpose", ""}}).value, "命令为空");
  // One character over the limit; the accepted request of exactly 4000 below shows that the limit
  // is inclusive.
  EXPECT_EQ(call("cmd_request", {{"command", std::string(4001, 'x')}, {"purpose", ""}}).value,
            "命令过长（超过 4000 字符）");
  EXPECT_EQ(call("cmd_request", {{"command", "ls"}, {"purpose", std::string(501, 'x')}}).value,
            "用途说明过长（超过 500 字符）");

  // Refusals took no number; 4000 Chinese characters are 4000 characters.
  EXPECT_EQ(request("  echo hi  "), "cmd-1");
  // 4000 characters of three bytes each make 12,000 bytes, so a limit counted in bytes would
  // refuse this request.
  std::string chinese;
  for (int i = 0; i < 4000; ++i) chinese += "鲸";
  EXPECT_EQ(request(chinese, std::string(500, 'p')), "cmd-2");

  const auto events = app.shell->events_named("cmd-approval-requested");
  ASSERT_EQ(events.size(), 2u);
  // The event and the audit line carry the command with its outer spaces, while cmd_get below
  // returns it trimmed. The keys of an event come in alphabetical order, those of an answer do
  // not, and comparing the dumped text pins both.
  EXPECT_EQ(events[0].payload.dump(), R"({"command":"  echo hi  ","id":"cmd-1","purpose":"看看"})");
  EXPECT_NE(audit().find("[CMD_REQUEST] id=cmd-1 purpose=看看 command=  echo hi  \n"), std::string::npos);

  // A line break from the page cannot start a forged line of its own.
  EXPECT_EQ(request("echo a\n2026-01-02T03:04:05Z [CMD_EXEC] id=cmd-1", "x\r\ny"), "cmd-3");
  // Each CR and LF is logged as a backslash and a letter, so one request stays one line of the
  // log.
  EXPECT_NE(audit().find(
                "[CMD_REQUEST] id=cmd-3 purpose=x\\r\\ny command=echo a\\n2026-01-02T03:04:05Z [CMD_EXEC] id=cmd-1\n"),
            std::string::npos);
  EXPECT_EQ(audit().find("\n2026-01-02T03:04:05Z [CMD_EXEC]"), std::string::npos);

  auto entry = call("cmd_get", {{"id", "cmd-1"}});
  ASSERT_TRUE(entry.ok);
  EXPECT_EQ(entry.value.dump(), R"({"id":"cmd-1","command":"echo hi","purpose":"看看","requested_at":)"
                                R"("2026-01-02T03:04:05Z","status":"pending","has_result":false})");
  EXPECT_EQ(call("cmd_get", {{"id", "cmd-9"}}).value, "找不到这条审批单");
}

TEST_F(Approvals, ApprovingRunsTheCommandInTheWorkspace) {
  // Writes to both streams and exits with a code other than 0, so a swapped stream or a dropped
  // code shows up.
  const std::string id = request("echo hi; echo oops >&2; exit 3");
  app.shell->clear_events();
  auto decided = decide(id, true);
  ASSERT_TRUE(decided.ok) << decided.value;
  EXPECT_EQ(decided.value.dump(), R"({"id":"cmd-1","approved":true,"executed":true,"exit_code":3,)"
                                  R"("stdout":"hi\n","stderr":"oops\n","timed_out":false,)"
                                  R"("message":"命令已执行，退出码 3。"})");
  const auto events = app.shell->events_named("cmd-decided");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.dump(), R"({"approved":true,"executed":true,"exit_code":3,"id":"cmd-1",)"
                                      R"("message":"命令已执行，退出码 3。","stderr":"oops\n","stdout":"hi\n",)"
                                      R"("timed_out":false})");
  // The log records the sizes of the outputs, not their text: "hi\n" is 3 bytes and "oops\n" is 5.
  EXPECT_NE(audit().find("[CMD_EXEC] id=cmd-1 exit=Some(3) timed_out=false stdout_len=3 stderr_len=5"),
            std::string::npos);
  EXPECT_EQ(call("cmd_get", {{"id", id}}).value["has_result"], true);

  // The refusal names the first decision, which stands.
  EXPECT_EQ(decide(id, false).value, "这条审批单已处理（approved），不能重复决定");

  // The relative redirect and the printed path both depend on the working folder, so the file must
  // appear in the workspace and name it.
  const std::string here = request("pwd > where.txt");
  ASSERT_TRUE(decide(here, true).ok);
  EXPECT_EQ(read_text(workspace() / "where.txt"), fs::canonical(workspace()).string() + "\n");
}

TEST_F(Approvals, RejectingRunsNothing) {
  const std::string id = request("touch should-not-exist");
  // Rejecting is a successful call: the answer is ok, and a null exit_code with executed false
  // tells that nothing ran.
  auto decided = decide(id, false);
  ASSERT_TRUE(decided.ok);
  EXPECT_EQ(decided.value.dump(), R"({"id":"cmd-1","approved":false,"executed":false,"exit_code":null,)"
                                  R"("stdout":"","stderr":"","timed_out":false,)"
                                  R"("message":"你拒绝了这条命令，没有执行。"})");
  EXPECT_FALSE(fs::exists(workspace() / "should-not-exist"));
  EXPECT_NE(audit().find("[CMD_REJECT] id=cmd-1\n"), std::string::npos);
  EXPECT_EQ(decide(id, true).value, "这条审批单已处理（rejected），不能重复决定");
}

TEST_F(Approvals, AStartFailureIsReportedAsOne) {
  const std::string id = request("echo hi");
  // Removed after the request is accepted, so that the failure comes when the command starts in
  // its folder.
  fs::remove_all(workspace());
  auto decided = decide(id, true);
  ASSERT_TRUE(decided.ok);
  // The call still succeeds; a null exit code and the system's error text in stderr tell a failed
  // start from a command that ran and failed.
  EXPECT_EQ(decided.value["exit_code"], nullptr);
  EXPECT_EQ(decided.value["stderr"], "启动失败：No such file or directory");
  EXPECT_EQ(decided.value["message"], "命令未能启动。");
  EXPECT_NE(audit().find("[CMD_EXEC] id=cmd-1 exit=None timed_out=false"), std::string::npos);
}

TEST_F(Approvals, RequestsExpireAfterTenMinutes) {
  const std::string on_time = request("true");
  const std::string late = request("true");
  // Both requests were made at the same clock time, so the two decisions fall at ages 600 s and
  // 601 s, on either side of the limit.
  app.clock->advance(std::chrono::seconds(600));
  EXPECT_TRUE(decide(on_time, false).ok) << "600 s is still allowed";
  app.clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(decide(late, true).value, "审批单已过期（超过 10 分钟），请让 Agent 重新提请");
  EXPECT_EQ(call("cmd_get", {{"id", late}}).value["status"], "expired");
  // The first late decision settled the entry as expired, so a second one meets the refusal for
  // decided requests instead of the expiry text.
  EXPECT_EQ(decide(late, true).value, "这条审批单已处理（expired），不能重复决定");

  // A clock set back before the request never expires it.
  const std::string id = request("true");
  // The request's age is now minus 3600 s, which must count as not expired.
  app.clock->advance(-std::chrono::hours(1));
  EXPECT_TRUE(decide(id, false).ok);
}

TEST_F(Approvals, PendingListsOnlyUndecidedRequestsEarliestFirst) {
  const std::string first = request("true");
  app.clock->advance(std::chrono::seconds(5));
  const std::string second = request("true");
  ASSERT_TRUE(decide(first, true).ok);
  auto pending = call("cmd_list_pending", nlohmann::json::object());
  ASSERT_TRUE(pending.ok);
  ASSERT_EQ(pending.value.size(), 1u);
  EXPECT_EQ(pending.value[0]["id"], second);
}

TEST_F(Approvals, ARunningCommandLeavesTheLoopFree) {
  // The loop gives up after 400 rounds of 0.05 s, about 20 s, so a failed test does not leave the
  // command running for good.
  const std::string id = request("i=0; while [ ! -e go ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; echo ran");
  // Shared with the responder, so the promise outlives this function if an assertion returns early
  // while the command still runs.
  auto answer = std::make_shared<std::promise<platform::CallAnswer>>();
  auto answered = answer->get_future();
  platform::Invocation invocation;
  invocation.name = "cmd_decide";
  invocation.args_json = nlohmann::json{{"id", id}, {"approved", true}}.dump();
  invocation.window_label = "main";
  invocation.respond = [answer](bool ok, platform::Json value) { answer->set_value({ok, std::move(value)}); };
  // Dispatched directly because app.call returns the answer itself, and this test has to act
  // before there is one.
  ASSERT_TRUE(app.application->shell_hooks().dispatch(*app.shell, invocation));

  // The loop answers other calls while the command runs: the worker has taken the
  // decision, and the command waits for a file that only this thread writes.
  ASSERT_TRUE(testing::wait_until("the worker to take up the decision", [&] {
    return call("cmd_get", {{"id", id}}).value["status"] == "approved";
  }));
  EXPECT_TRUE(call("cmd_list_pending", nlohmann::json::object()).ok);
  // A wait of zero only polls: timeout means that no answer has been given yet.
  EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  testing::write_text(workspace() / "go", "");
  // Polling with a bound makes a missing answer fail the test, where get() alone would block
  // forever.
  ASSERT_TRUE(testing::wait_until(
      "the answer of cmd_decide",
      [&] { return answered.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
      std::chrono::seconds(20)));
  const auto result = answered.get();
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.value["stdout"], "ran\n");
}

// A command the program runs holds none of the program's descriptors (its kept relay
// connection, files opened as inheritable) and gets the environment the program was
// given: not a variable set in the process since, as the program does for its pages.
TEST(ApprovedCommands, StartWithOnlyTheirStandardStreamsAndTheGivenEnvironment) {
  testing::RelayAppFixture fixture;
  const auto wished = fixture.app.call("want_more");  // the connection stays for the next call
  ASSERT_TRUE(wished.ok) << wished.value;

  // Opened without O_CLOEXEC, and the socket pair below without SOCK_CLOEXEC, so a plain fork and
  // exec would pass them on.
  const int file = ::open((fixture.app.home / "tmp/held").c_str(), O_CREAT | O_RDWR, 0600);
  int pair[2] = {-1, -1};
  ASSERT_GE(file, 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(::setenv("TIDEMOTE_ADDED_LATER", "1", 1), 0);
  // ls lists its own descriptors, which it inherits from the shell. The form ${NAME-unset} prints
  // "unset" only when the variable does not exist, so an empty one would not pass.
  const auto requested = fixture.app.call(
      "cmd_request",
      nlohmann::json{{"command", "ls -l /proc/self/fd; echo \"home=$HOME later=${TIDEMOTE_ADDED_LATER-unset}\""},
                     {"purpose", "看看"}}
          .dump());
  ASSERT_TRUE(requested.ok) << requested.value;
  const auto decided =
      fixture.app.call("cmd_decide", nlohmann::json{{"id", requested.value}, {"approved", true}}.dump());
  ::unsetenv("TIDEMOTE_ADDED_LATER");
  for (int fd : {file, pair[0], pair[1]}) ::close(fd);

  ASSERT_TRUE(decided.ok) << decided.value;
  const std::string listing = decided.value["stdout"];
  EXPECT_EQ(decided.value["exit_code"], 0) << decided.value;
  EXPECT_TRUE(testing::foreign_descriptors(listing).empty()) << listing;
  // Guards the check above, which an empty listing would also satisfy.
  EXPECT_GE(testing::listed_descriptors(listing), 3u) << listing;
  EXPECT_NE(listing.find("\nhome=" + fixture.app.variables["HOME"] + " later=unset\n"), std::string::npos) << listing;
}

}  // namespace
}  // namespace tidemote::workspace
