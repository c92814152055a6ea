/*
 * Decides whether to greet now and keeps the state those decisions rest on. The decision only
 * reads: it runs through its tests in a fixed order and the first that applies gives the result.
 * Recording a greeting is a separate step that updates the count, times and marks which later
 * decisions look at. Rolling the day and ending a busy stretch return whether they changed
 * anything.
 */
#include "greetings/greeting_rules.h"

namespace tidemote::greetings {
namespace {

// An absent or unreadable limit counts as passed, so it can't silence greetings. At the limit
// itself the wait is over.
bool before(const store::LocalTime& now, const std::optional<std::string>& until) {
  const auto limit = store::parse_stored_local_time(until);
  return limit && now.millis < *limit;
}

// Seconds from a stored time to now; nothing when the time is absent or not a time.
std::optional<int64_t> seconds_since(const std::optional<std::string>& stored, const store::LocalTime& now) {
  const auto then = store::parse_stored_local_time(stored);
  if (!then) return std::nullopt;
  return store::seconds_between(*then, now.millis);
}

}  // namespace

std::string GreetingDecision::text() const {
  if (kind) return "Yes(" + std::string(greeting_kind_name(*kind)) + ")";
  return "No(" + std::string(skip_reason_name(reason)) + ")";
}

bool roll_greeting_day(store::GreetingState& state, std::string_view today) {
  // Any different date starts a new day, an earlier one too. Do-not-disturb, the first hello and
  // the last greeting time are kept across days.
  if (state.date == today) return false;
  state.date = today;
  state.count_today = 0;
  state.backed_off_until.reset();
  state.greeted_while_busy = false;
  state.moments_done = 0;
  state.moment_date = today;
  return true;
}

bool in_quiet_hours(const store::Settings& settings, int minute_of_day) {
  if (!settings.quiet_hours_enabled) return false;
  const store::QuietWindow window = store::quiet_window(settings);
  const int start = static_cast<int>(window.start.hour * 60 + window.start.minute);
  const int end = static_cast<int>(window.end.hour * 60 + window.end.minute);
  // Equal times mean no quiet hours, not a whole quiet day.
  if (start == end) return false;
  if (start < end) return start <= minute_of_day && minute_of_day < end;
  // The window crosses midnight: for 22:00 to 07:00, start is 1320 and end 420, so 23:30 (1410)
  // and 06:59 (419) are quiet and 07:00 is not.
  return minute_of_day >= start || minute_of_day < end;
}

bool end_busy_stretch(store::GreetingState& state, const store::LocalTime& now) {
  if (!state.greeted_while_busy) return false;
  const auto quiet_for = seconds_since(state.last_activity_at, now);
  // After 599 seconds the stretch goes on, at 600 it ends. With no readable activity time it ends
  // too.
  if (quiet_for && *quiet_for < busy_stretch_ends_after_seconds) return false;
  state.greeted_while_busy = false;
  return true;
}

GreetingDecision decide_greeting(const store::Settings& settings, const store::GreetingState& state,
                                 const store::LocalTime& now) {
  using Skip = GreetingSkipReason;
  const int minute = now.minute_of_day();
  const std::string today = store::local_day_key(now.fields);

  if (before(now, state.dnd_until)) return GreetingDecision::no(Skip::dnd);
  if (!settings.greetings_enabled) return GreetingDecision::no(Skip::greetings_disabled);
  // Quiet hours win over the daily limit when both hold.
  if (in_quiet_hours(settings, minute)) return GreetingDecision::no(Skip::quiet_hours);
  // The count is used without comparing its date, so the day must be rolled before deciding.
  if (state.count_today >= daily_greeting_limit) return GreetingDecision::no(Skip::daily_limit);
  if (before(now, state.backed_off_until)) return GreetingDecision::no(Skip::backed_off);
  // Tested before the spacing rules, so only the silencing rules above can delay a first hello.
  if (!state.first_hello_sent) return GreetingDecision::yes(GreetingKind::first_hello);

  const auto since_greeting = seconds_since(state.last_greet_at, now);
  if (since_greeting && *since_greeting < min_seconds_between_greetings) return GreetingDecision::no(Skip::too_soon);

  // Marks from another day are ignored, which leaves every moment open again.
  const uint8_t done = state.moment_date == today ? state.moments_done : 0;
  for (const GreetingMoment& moment : greeting_moments) {
    // Lunch starts at minute 720, so 12:09 is inside and 12:10 is not. Moments come before the
    // longer gap below and need only the two-minute spacing.
    const bool in_window = moment.start_minute <= minute && minute < moment.start_minute + moment_window_minutes;
    if ((done & moment.bit) == 0 && in_window) return GreetingDecision::yes(moment.kind);
  }

  // Without a readable last greeting the gap counts as long enough; the stored day limits this
  // kind to once a day.
  if ((!since_greeting || *since_greeting >= work_start_after_seconds) && state.last_work_start != today) {
    return GreetingDecision::yes(GreetingKind::work_start);
  }
  if (since_greeting && *since_greeting < ordinary_greeting_gap_seconds) return GreetingDecision::no(Skip::too_soon);

  const auto since_activity = seconds_since(state.last_activity_at, now);
  // Inactivity of 599 seconds is still busy, 600 is not, which agrees with end_busy_stretch.
  if (since_activity && *since_activity <= busy_within_seconds) {
    return state.greeted_while_busy ? GreetingDecision::no(Skip::busy_already_greeted)
                                    : GreetingDecision::yes(GreetingKind::busy);
  }
  return GreetingDecision::yes(GreetingKind::scheduled);
}

void record_greeting(store::GreetingState& state, GreetingKind kind, const store::LocalTime& now,
                     const std::string& back_off_until) {
  const std::string today = store::local_day_key(now.fields);
  // Rolling comes first, so a count of 8 from yesterday becomes 0 and then 1. Done later, it would
  // wipe the marks set below.
  roll_greeting_day(state, today);
  state.count_today += 1;
  state.last_greet_at = store::local_time_key(now.fields);
  switch (kind) {
    case GreetingKind::first_hello:
      state.first_hello_sent = true;
      // The first hello also stands for the day's work start, so that greeting does not follow it.
      state.last_work_start = today;
      break;
    case GreetingKind::work_start:
      state.last_work_start = today;
      break;
    case GreetingKind::busy:
      state.greeted_while_busy = true;
      state.backed_off_until = back_off_until;
      break;
    case GreetingKind::lunch:
    case GreetingKind::afternoon:
    case GreetingKind::offwork:
      for (const GreetingMoment& moment : greeting_moments) {
        if (moment.kind == kind) {
          state.moment_date = today;
          // The bits add up: lunch (1) and then offwork (4) give 5, leaving afternoon (2) open.
          state.moments_done = static_cast<uint8_t>(state.moments_done | moment.bit);
        }
      }
      break;
    // An ordinary greeting needs no mark beyond the count and time set above.
    case GreetingKind::scheduled:
      break;
  }
}

}  // namespace tidemote::greetings
