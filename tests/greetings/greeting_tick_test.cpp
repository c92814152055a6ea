/*
 * Runs whole greeting ticks against the app on a clock set by hand. A tick brings the state up to
 * date for the day and the busy stretch, decides, logs a TICK line, and for a yes records the
 * greeting, saves the state and sends a greet event to the pet page. The tests read these results
 * back from the audit log, the shell's events, the state file and the error stream. The scheduler
 * loop and the tray item are covered last.
 */
#include "greetings/greeting_tick.h"

#include <gtest/gtest.h>

#include "greeting_fixture.h"
#include "greetings/greeting_scheduler.h"
#include "store/greeting_state_file.h"

namespace tidemote::greetings {
namespace {

using store::GreetingState;

class GreetingTick : public testing::GreetingFixture {
 protected:
  void tick() { greeting_tick(fixture.state(), *fixture.shell, fixture.errors); }
  std::vector<platform::CapturedEvent> greets() { return fixture.shell->events_named("greet"); }
  // Takes the text between the last two line breaks. With a single line the second search finds
  // nothing, and npos + 1 wraps to 0, the start of the log.
  std::string last_tick_line() {
    const std::string log = audit();
    const size_t end = log.rfind('\n');
    const size_t start = log.rfind('\n', end - 1);
    return log.substr(start + 1, end - start - 1);
  }
  // The decision of the latest TICK line.
  std::string last_decision() {
    const std::string line = last_tick_line();
    // 9 is the length of "decision=", so start points at the decision itself, which runs to the
    // next blank.
    const size_t start = line.find("decision=") + 9;
    return line.substr(start, line.find(' ', start) - start);
  }
};

TEST_F(GreetingTick, FirstHelloOnAFreshStateThenTooSoon) {
  at("2026-03-01T10:00:00");
  tick();
  // The line shows the state the decision was made on: count=0 and no last greeting, while the
  // file below already has 1. moment_date is filled in, so the day roll came before it. The
  // leading time is UTC, eight hours behind the local clock.
  EXPECT_EQ(last_tick_line(),
            "2026-03-01T02:00:00Z [TICK] now=2026-03-01T10:00:00 decision=Yes(first_hello) count=0 last_greet_at=- "
            "backed_off_until=- dnd_until=- moments_done=0 moment_date=2026-03-01");
  ASSERT_EQ(greets().size(), 1u);
  EXPECT_EQ(greets()[0].payload.dump(),
            R"({"kind":"first_hello","text":"主人你好呀，我是潮粒，以后就住在你的桌面上啦～"})");

  const GreetingState saved = store::load_greeting_state_file(state_file());
  EXPECT_EQ(saved.count_today, 1u);
  EXPECT_TRUE(saved.first_hello_sent);
  EXPECT_EQ(saved.last_work_start, "2026-03-01");
  EXPECT_EQ(saved.moment_date, "2026-03-01");
  EXPECT_EQ(saved.last_greet_at, "2026-03-01T10:00:00");

  at("2026-03-01T10:01:00");
  tick();
  EXPECT_EQ(last_tick_line(),
            "2026-03-01T02:01:00Z [TICK] now=2026-03-01T10:01:00 decision=No(too_soon) count=1 "
            "last_greet_at=2026-03-01T10:00:00 backed_off_until=- dnd_until=- moments_done=0 moment_date=2026-03-01");
  EXPECT_EQ(greets().size(), 1u);
  EXPECT_EQ(fixture.errors.str(), "");
}

// The scheduler's first decision comes as soon as its thread starts, before the pet
// page has loaded: the greeting it counts waits for the page.
TEST_F(GreetingTick, AGreetingDecidedBeforeThePageListensReachesItWhenItDoes) {
  // Takes back the listener that the fixture's setup registered, to stand for a page that has not
  // loaded.
  ASSERT_TRUE(fixture.shell->call("plugin:event|unlisten", R"({"event": "greet", "eventId": 1})").ok);
  GreetingState state;
  state.date = state.moment_date = state.last_work_start = "2026-02-28";
  state.first_hello_sent = true;
  state.last_greet_at = "2026-02-28T18:00:00";
  set_greeting(state);
  at("2026-03-01T09:00:00");
  tick();
  EXPECT_EQ(last_decision(), "Yes(work_start)");
  // The event is held back, not lost: it arrives with the listen call below.
  EXPECT_TRUE(greets().empty());

  ASSERT_TRUE(fixture.shell->call("plugin:event|listen", greet_listener).ok);
  ASSERT_EQ(greets().size(), 1u);
  EXPECT_EQ(greets()[0].payload["kind"], "work_start");
  // Given once: a page listening again later does not see it a second time.
  ASSERT_TRUE(fixture.shell->call("plugin:event|listen", R"({"event": "greet", "handler": 2})").ok);
  EXPECT_EQ(greets().size(), 1u);
}

TEST_F(GreetingTick, BusyGreetingBacksOffThenStaysQuietForTheStretch) {
  GreetingState state;
  state.date = state.moment_date = state.last_work_start = "2026-03-01";
  state.first_hello_sent = true;
  state.count_today = 2;
  state.last_greet_at = "2026-03-01T13:14:00";     // 2760 s before 14:00
  state.last_activity_at = "2026-03-01T13:57:00";  // 180 s before
  set_greeting(state);
  change_settings([](store::Settings& s) { s.nickname = "小明"; });

  at("2026-03-01T14:00:00");
  tick();
  // 2760 s since the last greeting pass the 2700 s spacing, and activity 180 s ago is under the
  // 600 s limit for busy.
  EXPECT_EQ(last_decision(), "Yes(busy)");
  ASSERT_EQ(greets().size(), 1u);
  // The text is chosen with the count of 2 from before this greeting; a count of 3 would give the
  // other busy text.
  EXPECT_EQ(greets()[0].payload.dump(), R"({"kind":"busy","text":"小明先忙，我不吵你，有事叫我一声就好"})");
  EXPECT_EQ(store::load_greeting_state_file(state_file()).backed_off_until, "2026-03-01T14:30:00");

  // The reason changes as limits run out, counted from the greeting at 14:00:00. Until 14:30:00
  // the back-off answers. At 14:31:00 it is over, but 1860 s are short of 2700. At 14:45:00 the
  // spacing is met, and only the mark of the busy stretch still keeps it silent.
  const struct {
    const char* clock;
    const char* decision;
  } later[] = {
      {"2026-03-01T14:10:00", "No(backed_off)"},
      {"2026-03-01T14:29:59", "No(backed_off)"},
      {"2026-03-01T14:31:00", "No(too_soon)"},
      {"2026-03-01T14:44:59", "No(too_soon)"},
      {"2026-03-01T14:45:00", "No(busy_already_greeted)"},
      {"2026-03-01T14:50:00", "No(busy_already_greeted)"},
  };
  for (const auto& step : later) {
    at(step.clock);
    // The user keeps working.
    store::note_activity_time(**fixture.state().greeting_state.lock(), *fixture.clock, fixture.clock->now());
    tick();
    EXPECT_EQ(last_decision(), step.decision) << step.clock;
  }
  // Ten minutes without activity end the stretch; the next greeting is an ordinary one.
  at("2026-03-01T15:00:00");
  // The last activity was noted at 14:50:00, exactly 600 s ago, so the tick clears the mark before
  // it decides; the last greeting is 3600 s old.
  tick();
  EXPECT_EQ(last_decision(), "Yes(scheduled)");
  EXPECT_EQ(greets().size(), 2u);
}

TEST_F(GreetingTick, EndOfABusyStretchIsSavedEvenWhenSilent) {
  GreetingState state;
  state.date = state.moment_date = "2026-03-01";
  state.first_hello_sent = true;
  state.greeted_while_busy = true;
  state.last_activity_at = "2026-03-01T14:50:00";
  set_greeting(state);
  change_settings([](store::Settings& s) { s.greetings_enabled = false; });
  at("2026-03-01T15:00:00");
  tick();
  EXPECT_EQ(last_decision(), "No(greetings_disabled)");
  // set_greeting did not write the file, so its presence shows that this silent tick saved it.
  ASSERT_TRUE(std::filesystem::exists(state_file()));
  EXPECT_FALSE(store::load_greeting_state_file(state_file()).greeted_while_busy);
}

TEST_F(GreetingTick, DoNotDisturbHoldsAcrossMidnight) {
  GreetingState state;
  state.date = state.moment_date = state.last_work_start = "2026-03-01";
  state.first_hello_sent = true;
  state.count_today = 4;
  state.dnd_until = "2026-03-02T08:00:00";
  set_greeting(state);
  // All three times lie within 22:00 to 08:00; with quiet hours off, do-not-disturb is the reason
  // under test.
  change_settings([](store::Settings& s) { s.quiet_hours_enabled = false; });
  for (const char* clock : {"2026-03-01T23:59:00", "2026-03-02T00:01:00", "2026-03-02T07:59:59"}) {
    at(clock);
    tick();
    EXPECT_EQ(last_decision(), "No(dnd)") << clock;
  }
  // The roll-over was saved and kept do-not-disturb.
  const GreetingState rolled = store::load_greeting_state_file(state_file());
  EXPECT_EQ(rolled.date, "2026-03-02");
  EXPECT_EQ(rolled.count_today, 0u);
  EXPECT_EQ(rolled.dnd_until, "2026-03-02T08:00:00");

  at("2026-03-02T08:00:00");
  tick();
  // Do-not-disturb ends exactly at its time, and the last work start is still yesterday's.
  EXPECT_EQ(last_decision(), "Yes(work_start)");
  EXPECT_EQ(greets().size(), 1u);
}

TEST_F(GreetingTick, MomentsOncePerDay) {
  GreetingState state;
  state.date = state.moment_date = state.last_work_start = "2026-03-01";
  state.first_hello_sent = true;
  // 300 s before noon: enough for lunch, too short for an ordinary greeting.
  state.last_greet_at = "2026-03-01T11:55:00";
  set_greeting(state);
  at("2026-03-01T12:00:00");
  tick();
  EXPECT_EQ(last_decision(), "Yes(lunch)");
  at("2026-03-01T12:05:00");
  tick();
  EXPECT_EQ(last_decision(), "No(too_soon)");
  // The next day lunch comes again (after that day's start of work).
  GreetingState next = greeting();
  // Set by hand so that the work start greeting does not compete with lunch on the second day.
  next.last_work_start = "2026-03-02";
  set_greeting(next);
  at("2026-03-02T12:03:00");
  tick();
  EXPECT_EQ(last_decision(), "Yes(lunch)");
  // The day roll cleared yesterday's bit, or lunch could not have come again; the 1 is today's.
  EXPECT_EQ(greeting().moments_done, 1);
}

TEST_F(GreetingTick, WithoutThePetWindowTheGreetingStillCounts) {
  fixture.shell->destroy_window("main");
  at("2026-03-01T10:00:00");
  tick();
  EXPECT_EQ(last_decision(), "Yes(first_hello)");
  EXPECT_TRUE(greets().empty());
  // The state is recorded even with no page to show the greeting.
  EXPECT_EQ(greeting().count_today, 1u);
}

TEST_F(GreetingTick, AFailedSaveIsReportedAndTheGreetingStands) {
  // A folder where the file should be: every write of it fails.
  std::filesystem::create_directories(state_file() / "blocked");
  at("2026-03-01T10:00:00");
  tick();
  // Only the start of the message is compared; the rest is left open.
  EXPECT_EQ(fixture.errors.str().rfind("[tidemote] save greeting state failed: ", 0), 0u) << fixture.errors.str();
  EXPECT_EQ(greets().size(), 1u);
  // Unlike dismiss_greeting and set_dnd, which change nothing when saving fails, a tick keeps the
  // greeting in memory, so the next one still sees the spacing and the count.
  EXPECT_EQ(greeting().count_today, 1u);
  EXPECT_EQ(last_decision(), "Yes(first_hello)");
}

TEST_F(GreetingTick, AFailedLockSkipsTheMinute) {
  const std::string before = audit();
  poison(fixture.state().greeting_state);
  tick();
  EXPECT_EQ(fixture.errors.str(), "[tidemote] greeting lock poisoned: poisoned lock: another task failed inside\n");
  poison(fixture.state().user_settings);
  tick();
  // The stream still holds the message of the first tick, so this one is searched for instead of
  // compared whole.
  EXPECT_NE(fixture.errors.str().find("[tidemote] settings lock poisoned: poisoned lock: another task failed inside\n"),
            std::string::npos);
  // Neither tick reached a decision, so no TICK line was added.
  EXPECT_EQ(audit(), before);
  EXPECT_TRUE(greets().empty());
}

TEST_F(GreetingTick, SchedulerDecidesThenPausesAMinute) {
  at("2026-03-01T10:00:00");
  std::vector<std::chrono::seconds> pauses;
  // The callback stands in for the wait: it moves the clock on by the pause and returns false on
  // its third call, which ends the loop. The decisions fall at 10:00, 10:01 and 10:02, each before
  // its pause, and no real time passes.
  run_greeting_scheduler(*fixture.application, *fixture.shell, [&](std::chrono::seconds pause) {
    pauses.push_back(pause);
    fixture.clock->advance(pause);
    return pauses.size() < 3;
  });
  EXPECT_EQ(pauses, std::vector<std::chrono::seconds>(3, std::chrono::seconds(60)));
  const std::string log = audit();
  EXPECT_NE(log.find("now=2026-03-01T10:00:00 decision=Yes(first_hello)"), std::string::npos);
  EXPECT_NE(log.find("now=2026-03-01T10:01:00 decision=No(too_soon)"), std::string::npos);
  EXPECT_NE(log.find("now=2026-03-01T10:02:00 decision=No(too_soon)"), std::string::npos);
}

TEST_F(GreetingTick, TrayGreetsOnDemandWithoutCounting) {
  GreetingState state;
  state.date = "2026-03-01";
  state.first_hello_sent = true;
  // At the daily limit, with greetings off and in quiet hours, a tick would stay silent; a click
  // on the tray item passes over all three.
  state.count_today = 8;
  set_greeting(state);
  change_settings([](store::Settings& s) { s.greetings_enabled = false; });
  at("2026-03-01T23:30:00");  // quiet hours
  fixture.shell->click_tray_item("greet");
  fixture.shell->click_tray_item("greet");
  const auto shown = greets();
  ASSERT_EQ(shown.size(), 2u);
  // Night band, count 8: index 8 mod 2.
  EXPECT_EQ(shown[0].payload.dump(), R"({"kind":"manual","text":"主人，这么晚还在呀，别熬太久哦"})");
  EXPECT_EQ(shown[1].payload, shown[0].payload);
  // Because the count stays at 8, the second click gave the same text.
  EXPECT_EQ(greeting().count_today, 8u);
  EXPECT_FALSE(std::filesystem::exists(state_file()));

  fixture.shell->destroy_window("main");
  fixture.shell->click_tray_item("greet");
  // Still the two from before: without the pet window a click sends nothing.
  EXPECT_EQ(greets().size(), 2u);
}

}  // namespace
}  // namespace tidemote::greetings
