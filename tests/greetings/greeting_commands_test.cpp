/*
 * Calls the greeting commands as a page would and compares their answers with the state in memory,
 * the state file and the audit log. The fixture's clock is set by hand, and set_greeting changes
 * memory only, so a state file that exists afterwards was written by a command. Dismissing and
 * do-not-disturb save at once, while status, activity and the preview leave the file alone.
 */
#include "greetings/greeting_commands.h"

#include <gtest/gtest.h>

#include "greeting_fixture.h"
#include "store/greeting_state_file.h"

namespace tidemote::greetings {
namespace {

using store::GreetingState;

class GreetingCommands : public testing::GreetingFixture {};

TEST_F(GreetingCommands, StatusCountsOnlyTodayAndTellsQuietHours) {
  GreetingState state;
  state.date = "2026-03-01";
  state.count_today = 5;
  state.first_hello_sent = true;
  set_greeting(state);

  at("2026-03-01T23:50:00");
  auto answer = fixture.call("get_greeting_status");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(
      answer.value.dump(),
      R"({"count_today":5,"daily_limit":8,"in_quiet_hours":true,"greetings_enabled":true,"first_hello_sent":true})");

  // Just after midnight, before any tick of the new day: nothing counted yet, and the
  // state is neither rolled nor saved.
  at("2026-03-02T07:30:00");
  // The state still carries the date 2026-03-01, so its count of 5 belongs to yesterday and is
  // reported as 0.
  answer = fixture.call("get_greeting_status");
  EXPECT_EQ(answer.value["count_today"], 0);
  EXPECT_EQ(answer.value["in_quiet_hours"], true);
  // The stored count survives the query; resetting it is left to the day roll.
  EXPECT_EQ(greeting().count_today, 5u);
  EXPECT_FALSE(std::filesystem::exists(state_file()));

  change_settings([](store::Settings& s) { s.quiet_hours_enabled = false, s.greetings_enabled = false; });
  answer = fixture.call("get_greeting_status");
  EXPECT_EQ(answer.value["in_quiet_hours"], false);
  EXPECT_EQ(answer.value["greetings_enabled"], false);
}

TEST_F(GreetingCommands, NoteActivityStaysInMemoryUntilTheNextSave) {
  at("2026-03-01T09:15:30");
  auto answer = fixture.call("note_activity");
  ASSERT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_EQ(greeting().last_activity_at, "2026-03-01T09:15:30");
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

TEST_F(GreetingCommands, DismissBacksOffHalfAnHourAndIsLogged) {
  at("2026-03-01T14:00:05");
  auto answer = fixture.call("dismiss_greeting");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_EQ(greeting().backed_off_until, "2026-03-01T14:30:05");
  EXPECT_EQ(store::load_greeting_state_file(state_file()).backed_off_until, "2026-03-01T14:30:05");
  EXPECT_NE(audit().find("[DISMISS_GREETING] 退避到 2026-03-01T14:30:05\n"), std::string::npos);
}

TEST_F(GreetingCommands, DoNotDisturbUntilEightTheNextCalendarDay) {
  // The target is 08:00 on the day after the current date, not the next 08:00 to come: at 00:30 on
  // March 2 that means March 3, 31.5 hours later.
  const struct {
    const char* now;
    const char* until;
  } cases[] = {
      {"2026-03-01T23:59:00", "2026-03-02T08:00:00"},
      {"2026-03-02T00:30:00", "2026-03-03T08:00:00"},
      {"2026-12-31T10:00:00", "2027-01-01T08:00:00"},
  };
  for (const auto& c : cases) {
    at(c.now);
    auto answer = fixture.call("set_dnd");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, c.until) << c.now;
    EXPECT_EQ(store::load_greeting_state_file(state_file()).dnd_until, c.until);
  }
}

TEST_F(GreetingCommands, AFailedSaveChangesNothing) {
  GreetingState state;
  state.backed_off_until = "2026-03-01T13:00:00";
  set_greeting(state);
  // Puts a non-empty folder at the path of the state file, so that saving fails.
  std::filesystem::create_directories(state_file() / "blocked");
  at("2026-03-01T14:00:05");
  for (const char* command : {"dismiss_greeting", "set_dnd"}) {
    auto answer = fixture.call(command);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_TRUE(answer.value.is_string()) << command;
  }
  // Memory must not run ahead of the file: after a failed save the old back-off is still there and
  // no do-not-disturb was set.
  EXPECT_EQ(greeting().backed_off_until, "2026-03-01T13:00:00");
  EXPECT_FALSE(greeting().dnd_until.has_value());
  EXPECT_EQ(audit().find("DISMISS_GREETING"), std::string::npos);
}

TEST_F(GreetingCommands, GreetNowSaysTheSameTwiceAndCountsNothing) {
  change_settings([](store::Settings& s) { s.nickname = " 小明 "; });
  at("2026-03-01T09:00:00");
  GreetingState state;
  // The count takes part in choosing the text, so it has to stay at 4 for both calls to say the
  // same.
  state.count_today = 4;
  set_greeting(state);
  const auto first = fixture.call("greet_now");
  const auto second = fixture.call("greet_now");
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.value, "小明早安，我刚游了一圈回来，陪你开工啦");
  EXPECT_EQ(second.value, first.value);
  EXPECT_EQ(greeting().count_today, 4u);
  // The text goes back only as the answer; no greet event is sent to the pet page.
  EXPECT_TRUE(fixture.shell->events_named("greet").empty());
}

TEST_F(GreetingCommands, AFailedLockIsTheCommandsError) {
  // One failure is enough for the whole loop, because the lock stays failed for each later
  // command.
  poison(fixture.state().greeting_state);
  for (const char* command : {"get_greeting_status", "note_activity", "dismiss_greeting", "set_dnd"}) {
    const auto answer = fixture.call(command);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.value, "poisoned lock: another task failed inside") << command;
  }
  // The preview falls back to a count of 0 instead.
  EXPECT_TRUE(fixture.call("greet_now").ok);
}

}  // namespace
}  // namespace tidemote::greetings
