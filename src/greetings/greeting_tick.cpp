#include "greetings/greeting_tick.h"

#include <chrono>
#include <ostream>

#include "greetings/greeting_rules.h"
#include "greetings/greeting_texts.h"
#include "platform/shell.h"
#include "state/app_state.h"
#include "state/names.h"
#include "store/greeting_state_file.h"

namespace tidemote::greetings {
namespace {

std::string or_dash(const std::optional<std::string>& text) { return text ? *text : "-"; }
std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

// A greeting is counted when it is decided, so it must be seen even when it was
// decided before the pet page listens (the first hello at the first start is).
void send_greet(platform::Shell& shell, const platform::Json& payload) {
  if (shell.get_window(state::window_label::pet)) (void)shell.emit_or_keep(state::event_name::greet, payload);
}

}  // namespace

void emit_greet(platform::Shell& shell, std::string_view kind_name, std::string_view text) {
  // Keys in ascending byte order, as for every generic event payload.
  platform::Json payload = platform::Json::object();
  payload["kind"] = kind_name;
  payload["text"] = text;
  if (shell.on_loop_thread()) {
    send_greet(shell, payload);
  } else {
    shell.post([&shell, payload] { send_greet(shell, payload); });
  }
}

void greet_on_demand(state::AppState& state, platform::Shell& shell) {
  emit_greet(shell, manual_kind_name, greeting_preview(state));
}

void greeting_tick(state::AppState& state, platform::Shell& shell, std::ostream& errors) {
  const auto now_point = state.clock.now();
  const store::LocalTime now = store::local_time_at(state.clock, now_point);

  store::Settings settings;
  {
    auto current = state.user_settings.lock();
    if (!current) {
      errors << "[tidemote] settings lock poisoned: " << current.error() << '\n';
      return;
    }
    settings = **current;
  }

  GreetingDecision decision;
  std::string text;
  std::string tick_message;
  {
    auto greeting = state.greeting_state.lock();
    if (!greeting) {
      errors << "[tidemote] greeting lock poisoned: " << greeting.error() << '\n';
      return;
    }
    store::GreetingState& stored = **greeting;
    const std::string today = store::local_day_key(now.fields);
    bool dirty = roll_greeting_day(stored, today);
    dirty = end_busy_stretch(stored, now) || dirty;
    // The TICK line shows the state as the decision found it.
    const store::GreetingState before = stored;

    decision = decide_greeting(settings, stored, now);
    if (decision.greets()) {
      text = compose_greeting(*decision.kind, now.second_of_day(), stored.count_today, settings.nickname);
      const std::string back_off_until =
          store::local_time_key(state.clock.local_time(now_point + std::chrono::seconds(back_off_seconds)));
      record_greeting(stored, *decision.kind, now, back_off_until);
    }
    if (decision.greets() || dirty) {
      // The greeting stands even when the save fails: it has been given, and the
      // next save writes the whole record again.
      if (auto saved = store::save_greeting_state_file(stored, state.greeting_state_path); !saved) {
        errors << "[tidemote] save greeting state failed: " << saved.error() << '\n';
      }
    }
    tick_message = "now=" + store::local_time_key(now.fields) + " decision=" + decision.text() +
                   " count=" + std::to_string(before.count_today) + " last_greet_at=" + or_dash(before.last_greet_at) +
                   " backed_off_until=" + or_dash(before.backed_off_until) + " dnd_until=" + or_dash(before.dnd_until) +
                   " moments_done=" + std::to_string(before.moments_done) +
                   " moment_date=" + or_dash(before.moment_date);
  }

  if (decision.greets()) emit_greet(shell, greeting_kind_name(*decision.kind), text);
  state.audit(state::audit_tag::tick, tick_message);
}

}  // namespace tidemote::greetings
