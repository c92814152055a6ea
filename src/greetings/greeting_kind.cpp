/*
 * Maps greeting kinds and skip reasons to fixed texts, returned as views of string literals that
 * stay valid throughout the run.
 */
#include "greetings/greeting_kind.h"

namespace tidemote::greetings {

std::string_view greeting_kind_name(GreetingKind kind) {
  // There is no default case, so a compiler can warn when a new kind has no name here.
  switch (kind) {
    case GreetingKind::first_hello:
      return "first_hello";
    case GreetingKind::scheduled:
      return "scheduled";
    case GreetingKind::busy:
      return "busy";
    case GreetingKind::work_start:
      return "work_start";
    case GreetingKind::lunch:
      return "lunch";
    case GreetingKind::afternoon:
      return "afternoon";
    case GreetingKind::offwork:
      return "offwork";
  }
  // Reached only for a value outside the enumerators; it still yields a usable name.
  return "scheduled";
}

std::string_view skip_reason_name(GreetingSkipReason reason) {
  switch (reason) {
    case GreetingSkipReason::dnd:
      return "dnd";
    case GreetingSkipReason::greetings_disabled:
      return "greetings_disabled";
    case GreetingSkipReason::quiet_hours:
      return "quiet_hours";
    case GreetingSkipReason::daily_limit:
      return "daily_limit";
    case GreetingSkipReason::backed_off:
      return "backed_off";
    case GreetingSkipReason::too_soon:
      return "too_soon";
    case GreetingSkipReason::busy_already_greeted:
      return "busy_already_greeted";
  }
  // The same fallback for a reason outside the enumerators.
  return "too_soon";
}

}  // namespace tidemote::greetings
