#pragma once
// The pages' commands over the greeting scheduler: status, activity, dismissing a
// greeting, do-not-disturb until tomorrow morning, and a greeting on demand.
#include "base/command_result.h"
#include "state/command_entry.h"

namespace tidemote::state {
struct AppState;
}

namespace tidemote::greetings {

// {count_today, daily_limit, in_quiet_hours, greetings_enabled, first_hello_sent};
// the count is 0 while the stored day is not today (the day is not rolled here).
base::CommandResult get_greeting_status(state::AppState& state);
// Stamps activity now; saved with the state's next save.
base::CommandResult note_activity(state::AppState& state);
// No greeting for 30 minutes; saved at once, with a DISMISS_GREETING audit line.
base::CommandResult dismiss_greeting(state::AppState& state);
// Do not disturb until 08:00 of the next calendar day; returns that time text.
base::CommandResult set_dnd(state::AppState& state);
// What an ordinary greeting would say now; sends nothing and counts nothing.
base::CommandResult greet_now(state::AppState& state);

// A failed save in dismiss_greeting or set_dnd leaves the state as it was, so what
// the command reports matches what is in force.

state::CommandRows greeting_commands();

}  // namespace tidemote::greetings
