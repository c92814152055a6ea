#pragma once
// The greeting decision itself: the day roll-over, the quiet-hours test and the
// rules in their order. Pure functions of the settings, the state and the time.
#include <optional>
#include <string>
#include <string_view>

#include "greetings/greeting_kind.h"
#include "store/greeting_state.h"
#include "store/greeting_time.h"
#include "store/settings.h"

namespace tidemote::greetings {

// Either a kind to greet with, or the reason for staying silent.
struct GreetingDecision {
  std::optional<GreetingKind> kind;
  GreetingSkipReason reason = GreetingSkipReason::too_soon;

  static GreetingDecision yes(GreetingKind kind) { return {kind, GreetingSkipReason::too_soon}; }
  static GreetingDecision no(GreetingSkipReason reason) { return {std::nullopt, reason}; }
  bool greets() const { return kind.has_value(); }
  // "Yes(kind)" or "No(reason)".
  std::string text() const;
  friend bool operator==(const GreetingDecision&, const GreetingDecision&) = default;
};

// A new day resets the day's counters; true when it did.
bool roll_greeting_day(store::GreetingState& state, std::string_view today);

// Whether `minute_of_day` lies in the settings' quiet hours (none when switched off
// or when start equals end; a window past midnight wraps).
bool in_quiet_hours(const store::Settings& settings, int minute_of_day);

// Ends a busy stretch after a quiet spell; true when it changed the state.
bool end_busy_stretch(store::GreetingState& state, const store::LocalTime& now);

// The rules in their order, on a state already rolled to `now`'s day.
GreetingDecision decide_greeting(const store::Settings& settings, const store::GreetingState& state,
                                 const store::LocalTime& now);

// Records a greeting of `kind` given at `now`.
void record_greeting(store::GreetingState& state, GreetingKind kind, const store::LocalTime& now,
                     const std::string& back_off_until);

}  // namespace tidemote::greetings
