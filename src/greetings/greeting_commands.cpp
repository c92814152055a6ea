/*
 * Gives the pages their access to the stored greeting state and registers the commands in a table.
 * Each command that touches that state takes its lock first and returns the lock's error if that
 * fails. The two that silence greetings change a copy, save it and only then put it in force, all
 * under the same lock. The template near the end adapts the plain functions to the table's handler
 * form.
 */
#include "greetings/greeting_commands.h"

#include <chrono>

#include "greetings/greeting_kind.h"
#include "greetings/greeting_rules.h"
#include "greetings/greeting_texts.h"
#include "state/app_state.h"
#include "state/names.h"
#include "store/greeting_state_file.h"
#include "store/greeting_time.h"

namespace tidemote::greetings {

base::CommandResult get_greeting_status(state::AppState& state) {
  // The settings are copied in an inner scope so that their lock is released before the greeting
  // lock is taken; the two are not held together here.
  store::Settings settings;
  {
    auto current = state.user_settings.lock();
    if (!current) return std::unexpected(std::move(current.error()));
    settings = **current;
  }
  auto greeting = state.greeting_state.lock();
  if (!greeting) return std::unexpected(std::move(greeting.error()));
  const store::LocalTime now = store::local_time_at(state.clock, state.clock.now());
  const store::GreetingState& stored = **greeting;
  nlohmann::ordered_json status;
  // A count left from another day is reported as 0 while the stored state stays unchanged.
  status["count_today"] = stored.date == store::local_day_key(now.fields) ? stored.count_today : 0u;
  status["daily_limit"] = daily_greeting_limit;
  status["in_quiet_hours"] = in_quiet_hours(settings, now.minute_of_day());
  status["greetings_enabled"] = settings.greetings_enabled;
  status["first_hello_sent"] = stored.first_hello_sent;
  return status;
}

base::CommandResult note_activity(state::AppState& state) {
  auto greeting = state.greeting_state.lock();
  if (!greeting) return std::unexpected(std::move(greeting.error()));
  store::note_activity_time(**greeting, state.clock, state.clock.now());
  return nullptr;
}

namespace {

// Applies `change` and saves; on a failed save the state stays as it was.
template <typename Change>
std::expected<void, std::string> change_and_save(state::AppState& state, store::GreetingState& stored, Change change) {
  // `stored` refers into the locked state, so the caller must hold the greeting lock for the whole
  // call.
  store::GreetingState changed = stored;
  change(changed);
  if (auto saved = store::save_greeting_state_file(changed, state.greeting_state_path); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  // Reached only after the file is written, so memory does not run ahead of it.
  stored = std::move(changed);
  return {};
}

}  // namespace

base::CommandResult dismiss_greeting(state::AppState& state) {
  const auto now = state.clock.now();
  // A dismissal at 14:10 gives 14:40. The text is made once, so the saved state and the audit line
  // carry the same time.
  const std::string until = store::local_time_key(state.clock.local_time(now + std::chrono::seconds(back_off_seconds)));
  auto greeting = state.greeting_state.lock();
  if (!greeting) return std::unexpected(std::move(greeting.error()));
  auto saved =
      change_and_save(state, **greeting, [&](store::GreetingState& changed) { changed.backed_off_until = until; });
  if (!saved) return std::unexpected(std::move(saved.error()));
  // Written after the save has succeeded, so a failed dismissal leaves no audit line.
  state.audit(state::audit_tag::dismiss_greeting, "退避到 " + until);
  return nullptr;
}

base::CommandResult set_dnd(state::AppState& state) {
  // Always the next calendar day: at 00:30 too, the pet sleeps through that morning.
  const std::string until = store::next_local_day_key(state.clock.local_time(state.clock.now())) + "T08:00:00";
  auto greeting = state.greeting_state.lock();
  if (!greeting) return std::unexpected(std::move(greeting.error()));
  auto saved = change_and_save(state, **greeting, [&](store::GreetingState& changed) { changed.dnd_until = until; });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return until;
}

base::CommandResult greet_now(state::AppState& state) { return greeting_preview(state); }

namespace {

// The function is a template argument, not a captured value, so each instance is an ordinary
// function whose address fits the constant table.
template <base::CommandResult (*Body)(state::AppState&)>
state::CommandResult with_greeting_state(state::CommandCall& call) {
  return state::with_state(call, [](state::AppState& state) { return Body(state); });
}

}  // namespace

state::CommandRows greeting_commands() {
  // Static storage keeps the rows alive after the function returns.
  static constexpr state::CommandEntry rows[] = {
      {"get_greeting_status", state::CommandRun::on_loop, &with_greeting_state<&get_greeting_status>},
      {"note_activity", state::CommandRun::on_loop, &with_greeting_state<&note_activity>},
      {"dismiss_greeting", state::CommandRun::on_loop, &with_greeting_state<&dismiss_greeting>},
      {"set_dnd", state::CommandRun::on_loop, &with_greeting_state<&set_dnd>},
      {"greet_now", state::CommandRun::on_loop, &with_greeting_state<&greet_now>},
  };
  return rows;
}

}  // namespace tidemote::greetings
