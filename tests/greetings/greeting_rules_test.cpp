/*
 * Checks the greeting rules on plain values, without a shell, files or a running clock.
 * decide_greeting weighs settings, state and a local time and gives either a kind of greeting or a
 * reason for silence. Around it, roll_greeting_day starts a new date, end_busy_stretch clears the
 * busy mark after a quiet time, and record_greeting writes a given greeting into the state. All of
 * them depend on the dates and times kept as text in the state, so many rows differ by a single
 * second.
 */
#include "greetings/greeting_rules.h"

#include <functional>

#include <gtest/gtest.h>

#include "greeting_clock.h"

namespace tidemote::greetings {
namespace {

using store::GreetingState;
using store::Settings;
using testing::local_at;
using Skip = GreetingSkipReason;
using Kind = GreetingKind;

constexpr const char* today = "2026-03-01";

// A working day already under way: first hello given, work started today, nothing
// else recorded. Quiet hours 22:00–08:00, greetings on.
GreetingState working_day() {
  // Each field set here closes one path that would otherwise answer first: without
  // first_hello_sent the result is first_hello, and without last_work_start it can be work_start.
  // With no last greeting there is no spacing to wait for, so outside quiet hours and the special
  // windows the unchanged state gives scheduled.
  GreetingState state;
  state.date = today;
  state.moment_date = today;
  state.first_hello_sent = true;
  state.last_work_start = today;
  return state;
}

// Builds a time text on the test day, such as 2026-03-01T14:30:05, in the form the state fields
// use.
std::string at(const char* clock) { return std::string(today) + "T" + clock; }

struct Case {
  const char* name;
  const char* clock;  // local time of day on `today`
  // Applied to default settings and a fresh working_day(), so a row names only what differs from
  // them.
  std::function<void(Settings&, GreetingState&)> setup;
  GreetingDecision expected;
};

const auto nothing = [](Settings&, GreetingState&) {};
GreetingDecision yes(Kind kind) { return GreetingDecision::yes(kind); }
GreetingDecision no(Skip reason) { return GreetingDecision::no(reason); }

TEST(GreetingRules, DecisionTable) {
  // End times are exclusive: quiet hours are over at 08:00:00, and a back-off until 14:30:05 no
  // longer holds at 14:30:05. Three gaps since the last greeting matter. Under 120 s even lunch is
  // too soon, work start needs 600 s, and busy or scheduled greetings need 2700 s. So 11:58:00 to
  // 12:03:00, 300 s, allows lunch, but the same gap at 12:05:00 with lunch already marked falls
  // back to the 2700 s rule and is refused. Activity counts as busy while it is less than 600 s
  // old.
  const Case cases[] = {
      // Quiet hours, across midnight and within a day.
      {"quiet late evening", "23:30:00", nothing, no(Skip::quiet_hours)},
      {"quiet last minute", "07:59:00", nothing, no(Skip::quiet_hours)},
      {"quiet ends at its end", "08:00:00", nothing, yes(Kind::scheduled)},
      {"quiet starts at its start", "21:59:00", nothing, yes(Kind::scheduled)},
      {"quiet within a day", "13:00:00",
       [](Settings& s, GreetingState&) { s.quiet_start = "13:00", s.quiet_end = "14:00"; }, no(Skip::quiet_hours)},
      {"quiet within a day ends", "14:00:00",
       [](Settings& s, GreetingState&) { s.quiet_start = "13:00", s.quiet_end = "14:00"; }, yes(Kind::scheduled)},
      {"start equal to end is never quiet", "00:00:00",
       [](Settings& s, GreetingState&) { s.quiet_start = s.quiet_end = "12:00"; }, yes(Kind::scheduled)},
      {"quiet hours switched off", "23:30:00", [](Settings& s, GreetingState&) { s.quiet_hours_enabled = false; },
       yes(Kind::scheduled)},
      {"garbage quiet texts count as 22:00 and 08:00", "22:30:00",
       [](Settings& s, GreetingState&) { s.quiet_start = "25:99", s.quiet_end = "soon"; }, no(Skip::quiet_hours)},
      // The daily limit, and quiet hours winning over it.
      {"daily limit", "15:00:00", [](Settings&, GreetingState& g) { g.count_today = 8; }, no(Skip::daily_limit)},
      {"quiet wins over the limit", "23:00:00", [](Settings&, GreetingState& g) { g.count_today = 8; },
       no(Skip::quiet_hours)},
      {"seven is below the limit", "15:00:00", [](Settings&, GreetingState& g) { g.count_today = 7; },
       yes(Kind::scheduled)},
      // Do not disturb, the switch and back-off.
      {"dnd until tomorrow", "15:00:00", [](Settings&, GreetingState& g) { g.dnd_until = "2026-03-02T08:00:00"; },
       no(Skip::dnd)},
      {"dnd wins over greetings off", "15:00:00",
       [](Settings& s, GreetingState& g) { s.greetings_enabled = false, g.dnd_until = "2026-03-02T08:00:00"; },
       no(Skip::dnd)},
      {"dnd ends at its time", "08:00:00", [](Settings&, GreetingState& g) { g.dnd_until = at("08:00:00"); },
       yes(Kind::scheduled)},
      {"dnd that is not a time", "15:00:00", [](Settings&, GreetingState& g) { g.dnd_until = "tomorrow"; },
       yes(Kind::scheduled)},
      {"greetings off", "15:00:00", [](Settings& s, GreetingState&) { s.greetings_enabled = false; },
       no(Skip::greetings_disabled)},
      {"backed off", "14:10:00", [](Settings&, GreetingState& g) { g.backed_off_until = at("14:30:05"); },
       no(Skip::backed_off)},
      {"back-off over", "14:30:05", [](Settings&, GreetingState& g) { g.backed_off_until = at("14:30:05"); },
       yes(Kind::scheduled)},
      // The first hello, before every spacing rule.
      {"first hello", "10:00:00", [](Settings&, GreetingState& g) { g = GreetingState{}; }, yes(Kind::first_hello)},
      {"first hello right after another greeting", "10:00:00",
       [](Settings&, GreetingState& g) { g.first_hello_sent = false, g.last_greet_at = at("09:59:50"); },
       yes(Kind::first_hello)},
      // Too soon after any greeting.
      {"119 s after a greeting", "12:03:00", [](Settings&, GreetingState& g) { g.last_greet_at = at("12:01:01"); },
       no(Skip::too_soon)},
      // The three moments.
      {"lunch 5 minutes after a greeting", "12:03:00",
       [](Settings&, GreetingState& g) { g.last_greet_at = at("11:58:00"); }, yes(Kind::lunch)},
      {"lunch window closed at 12:10", "12:10:00", nothing, yes(Kind::scheduled)},
      {"lunch already greeted", "12:05:00",
       [](Settings&, GreetingState& g) { g.moments_done = 1, g.last_greet_at = at("12:00:00"); }, no(Skip::too_soon)},
      {"lunch greeted on another day", "12:05:00",
       [](Settings&, GreetingState& g) { g.moments_done = 1, g.moment_date = "2026-02-28"; }, yes(Kind::lunch)},
      {"afternoon", "16:00:00", [](Settings&, GreetingState& g) { g.moments_done = 1; }, yes(Kind::afternoon)},
      {"offwork last minute", "17:39:59", nothing, yes(Kind::offwork)},
      {"offwork closed", "17:40:00", [](Settings&, GreetingState& g) { g.last_greet_at = at("17:00:00"); },
       no(Skip::too_soon)},
      // The start of work.
      {"work start 600 s after a greeting", "10:00:00",
       [](Settings&, GreetingState& g) { g.last_work_start = "2026-02-28", g.last_greet_at = at("09:50:00"); },
       yes(Kind::work_start)},
      {"work start 599 s after a greeting", "10:00:00",
       [](Settings&, GreetingState& g) { g.last_work_start = "2026-02-28", g.last_greet_at = at("09:50:01"); },
       no(Skip::too_soon)},
      {"work start without any greeting", "10:00:00", [](Settings&, GreetingState& g) { g.last_work_start = ""; },
       yes(Kind::work_start)},
      // Ordinary spacing, busy and scheduled.
      {"1200 s after a greeting", "15:00:00", [](Settings&, GreetingState& g) { g.last_greet_at = at("14:40:00"); },
       no(Skip::too_soon)},
      {"2700 s after a greeting, idle", "15:00:00",
       [](Settings&, GreetingState& g) { g.last_greet_at = at("14:15:00"); }, yes(Kind::scheduled)},
      {"busy", "15:00:00",
       [](Settings&, GreetingState& g) { g.last_greet_at = at("14:14:00"), g.last_activity_at = at("14:57:00"); },
       yes(Kind::busy)},
      {"busy, activity 599 s ago", "15:00:00", [](Settings&, GreetingState& g) { g.last_activity_at = at("14:50:01"); },
       yes(Kind::busy)},
      {"idle, activity 600 s ago", "15:00:00", [](Settings&, GreetingState& g) { g.last_activity_at = at("14:50:00"); },
       yes(Kind::scheduled)},
      {"busy already greeted", "15:00:00",
       [](Settings&, GreetingState& g) { g.last_activity_at = at("14:59:00"), g.greeted_while_busy = true; },
       no(Skip::busy_already_greeted)},
      {"a last greeting that is not a time", "15:00:00",
       [](Settings&, GreetingState& g) { g.last_greet_at = "yesterday-ish"; }, yes(Kind::scheduled)},
  };
  for (const Case& c : cases) {
    // Settings and state are built anew for each row, so no setup leaks into the next.
    Settings settings;
    GreetingState state = working_day();
    c.setup(settings, state);
    const GreetingDecision decision = decide_greeting(settings, state, local_at(at(c.clock)));
    // Comparing the texts makes a failure show the decision in readable form, such as
    // No(too_soon).
    EXPECT_EQ(decision.text(), c.expected.text()) << c.name;
  }
}

TEST(GreetingRules, PartSecondsAreCutOffNotRounded) {
  GreetingState state = working_day();
  // Yesterday's work start leaves the 600 s rule to decide: rounding 599.9 s up would turn the
  // answer into Yes(work_start).
  state.last_work_start = "2026-02-28";
  state.last_greet_at = at("09:50:01");
  // 599.9 s after the greeting is still 599 whole seconds.
  EXPECT_EQ(decide_greeting(Settings{}, state, local_at(at("10:00:00"), std::chrono::milliseconds(900))).text(),
            "No(too_soon)");
}

TEST(GreetingRules, DayRollResetsTheDayAndKeepsTheRest) {
  GreetingState state = working_day();
  state.count_today = 5;
  state.backed_off_until = at("15:00:00");
  state.dnd_until = "2026-03-02T08:00:00";
  state.greeted_while_busy = true;
  // 7 sets the bits of all three moments.
  state.moments_done = 7;
  state.last_greet_at = at("14:00:00");
  // The same date is no roll: the answer is false and the count stays.
  EXPECT_FALSE(roll_greeting_day(state, today));
  EXPECT_EQ(state.count_today, 5u);

  EXPECT_TRUE(roll_greeting_day(state, "2026-03-02"));
  EXPECT_EQ(state.date, "2026-03-02");
  EXPECT_EQ(state.count_today, 0u);
  // The back-off ends with the day, though its time had not come, while do-not-disturb below is
  // kept because it is meant to reach past midnight.
  EXPECT_FALSE(state.backed_off_until.has_value());
  EXPECT_FALSE(state.greeted_while_busy);
  EXPECT_EQ(state.moments_done, 0);
  EXPECT_EQ(state.moment_date, "2026-03-02");
  EXPECT_EQ(state.dnd_until, "2026-03-02T08:00:00");
  // Kept so that the spacing between greetings also holds across midnight.
  EXPECT_EQ(state.last_greet_at, at("14:00:00"));
  // Still the old date after the roll; that difference is what lets the new day have its work
  // start greeting.
  EXPECT_EQ(state.last_work_start, today);
  EXPECT_TRUE(state.first_hello_sent);
}

TEST(GreetingRules, BusyStretchEndsAfterTenQuietMinutes) {
  struct StretchCase {
    std::optional<std::string> last_activity;
    bool ends;
  };
  // At 15:00:00, activity at 14:50:00 is 600 s old and ends the stretch, while 14:50:01 is 599 s
  // old and does not. A missing or unreadable time counts as no activity and ends it too.
  const StretchCase cases[] = {
      {at("14:50:00"), true}, {at("14:50:01"), false}, {std::nullopt, true}, {"garbage", true}};
  for (const StretchCase& c : cases) {
    GreetingState state = working_day();
    state.greeted_while_busy = true;
    state.last_activity_at = c.last_activity;
    // The result tells whether the mark was cleared, which is the opposite of the mark afterwards.
    EXPECT_EQ(end_busy_stretch(state, local_at(at("15:00:00"))), c.ends) << c.last_activity.value_or("absent");
    EXPECT_EQ(state.greeted_while_busy, !c.ends);
  }
  GreetingState calm = working_day();
  // Without a busy mark there is nothing to end, so the answer is false although no activity is
  // recorded.
  EXPECT_FALSE(end_busy_stretch(calm, local_at(at("15:00:00"))));
}

TEST(GreetingRules, RecordingAGreetingByKind) {
  const auto now = local_at(at("12:03:00"));
  GreetingState fresh;
  // The last argument is the end of a back-off as text. Lunch below shows that it is not stored
  // for every kind.
  record_greeting(fresh, Kind::first_hello, now, "unused");
  EXPECT_EQ(fresh.count_today, 1u);
  EXPECT_TRUE(fresh.first_hello_sent);
  // The first hello also counts as the day's start of work, so no work start greeting follows it
  // on that day.
  EXPECT_EQ(fresh.last_work_start, today);
  EXPECT_EQ(fresh.moment_date, today);
  EXPECT_EQ(fresh.last_greet_at, at("12:03:00"));

  GreetingState lunch = working_day();
  lunch.moments_done = 2;
  record_greeting(lunch, Kind::lunch, now, "unused");
  // Lunch is bit 1 and joins the bit already there: 2 | 1 = 3.
  EXPECT_EQ(lunch.moments_done, 3);
  EXPECT_FALSE(lunch.backed_off_until.has_value());

  GreetingState busy = working_day();
  // The caller works out the end of the back-off, here 12:03 plus 30 minutes.
  record_greeting(busy, Kind::busy, now, at("12:33:00"));
  EXPECT_TRUE(busy.greeted_while_busy);
  EXPECT_EQ(busy.backed_off_until, at("12:33:00"));
  // The kind decides, not the clock: 12:03 lies in the lunch window, but a busy greeting leaves
  // lunch unmarked.
  EXPECT_EQ(busy.moments_done, 0);
}

}  // namespace
}  // namespace tidemote::greetings
