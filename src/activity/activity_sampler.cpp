/*
 * Watches pointer and keyboard on one endless thread and feeds the activity counters, the
 * greeting's activity time and the pet window's click-through state. A cycle samples the pointer,
 * then the keys, notes activity if either showed some, and last decides whether the window should
 * catch clicks at the pointer. The last cursor, the last note time and the cached window reading
 * pass from cycle to cycle in members without a lock, so one thread must run all cycles of a
 * sampler.
 */
#include "activity/activity_sampler.h"

#include <memory>
#include <ostream>
#include <thread>

#include "activity/activity_status.h"
#include "activity/click_through.h"
#include "base/background_thread.h"
#include "base/time_text.h"
#include "platform/thread_name.h"
#include "state/app_state.h"
#include "state/names.h"
#include "state/program.h"
#include "store/greeting_activity.h"
#include "windows/window_commands.h"

namespace tidemote::activity {

ActivitySampler::ActivitySampler(state::AppState& state, platform::Shell& shell, platform::InputSampler& input,
                                 MonotonicNow monotonic)
    : state_(state), shell_(shell), input_(input), monotonic_(std::move(monotonic)) {}

void ActivitySampler::run_cycle() {
  // One time serves both samples, so movement and typing in the same cycle get equal stamps.
  const auto now = state_.clock.now();
  const bool moved = sample_pointer(now);
  const bool typed = sample_keys(now);
  if (moved || typed) note_activity();
  apply_click_through();
}

bool ActivitySampler::sample_pointer(std::chrono::system_clock::time_point now) {
  auto cursor = input_.cursor_position();
  if (!cursor) return false;
  // The first reading counts as a movement: the figures start at once.
  if (last_cursor_ && *last_cursor_ == *cursor) return false;
  // With the counters unusable only the stamps are skipped; the cursor is still remembered and the
  // movement still reported.
  if (auto counters = state_.activity_counters.lock()) {
    (*counters)->last_mouse_at = now;
    (*counters)->last_input_at = now;
  }
  last_cursor_ = *cursor;
  return true;
}

bool ActivitySampler::sample_keys(std::chrono::system_clock::time_point now) {
  const uint32_t pressed = input_.keys_pressed();
  if (pressed == 0) return false;
  // Each press adds one entry with this cycle's time: 3 presses add three equal entries.
  if (auto counters = state_.activity_counters.lock()) {
    (*counters)->last_key_at = now;
    (*counters)->last_input_at = now;
    (*counters)->key_times.insert((*counters)->key_times.end(), pressed, now);
    prune_key_window((*counters)->key_times, now);
  }
  return true;
}

void ActivitySampler::note_activity() {
  const auto mono_now = monotonic_();
  // The gap comes from the monotonic clock, so setting the wall clock neither delays nor hastens a
  // note. Without a mark the first call passes.
  if (note_mark_ && std::chrono::duration_cast<std::chrono::seconds>(mono_now - *note_mark_) < activity_note_interval) {
    return;
  }
  // Set before the lock is tried, so after a failed lock the next try waits the full interval
  // instead of coming every cycle.
  note_mark_ = mono_now;
  const std::string local = base::format_local(state_.clock, state_.clock.now(), "%Y-%m-%dT%H:%M:%S");
  if (auto greeting = state_.greeting_state.lock()) store::note_activity_time(**greeting, local);
}

void ActivitySampler::apply_click_through() {
  auto window = shell_.get_window(state::window_label::pet);
  if (!window) return;
  state::ClickRegions regions;
  {
    // Copied out so that the lock is free again before the window calls below.
    auto stored = state_.click_regions.lock();
    if (!stored) return;
    regions = **stored;
  }
  if (regions.empty()) {
    // Until the page has reported where the whale is, the window catches every click.
    if (windows::set_click_through(shell_, state_, false))
      state_.audit(state::audit_tag::click_through, no_regions_message);
    return;
  }
  auto cursor = input_.cursor_position();
  if (!cursor) return;
  double scale = 0;
  // scale is filled in by the call and means something only when a position comes back.
  const auto position = window_position(*window, scale, *cursor, regions);
  if (!position) return;
  const auto pointer = pointer_in_window(*cursor, *position, scale);
  // Without a pointer position in the window the click-through state stays as it is, and the next
  // cycle reads the window afresh.
  if (!pointer) {
    window_reading_.reset();
    return;
  }
  const bool wanted = !inside_any(regions, *pointer);
  if (windows::set_click_through(shell_, state_, wanted)) {
    state_.audit(state::audit_tag::click_through, click_through_message(wanted, *pointer));
  }
}

// Reuses the last reading while cursor and regions are unchanged, but only for
// window_reading_cycles cycles, so a window that moves under a resting pointer is still noticed.
// With a limit of 3, used is 1 after the reading, then 2 and 3, and the fourth cycle reads again.
std::optional<platform::PhysicalPosition> ActivitySampler::window_position(platform::Window& window, double& scale,
                                                                           platform::CursorPosition cursor,
                                                                           const state::ClickRegions& regions) {
  if (window_reading_ && window_reading_->cursor == cursor && window_reading_->regions == regions &&
      window_reading_->used < window_reading_cycles) {
    ++window_reading_->used;
    scale = window_reading_->scale;
    return window_reading_->position;
  }
  // Dropped first, so a failed read below leaves no outdated reading behind.
  window_reading_.reset();
  auto position = window.outer_position();
  if (!position) return std::nullopt;
  auto read_scale = window.scale_factor();
  if (!read_scale) return std::nullopt;
  scale = *read_scale;
  window_reading_ = WindowReading{cursor, regions, *position, scale, 1};
  return *position;
}

void start_activity_sampler(state::Program& program, platform::Shell& shell) {
  state::AppState* state = program.state();
  if (state == nullptr) return;
  auto input = platform::open_input_sampler();
  if (!input) {
    program.error_output() << "[tidemote] activity sampler not started: " << input.error() << '\n';
    return;
  }
  // The thread's closure shares ownership of the input source, which keeps it alive for the
  // sampler's reference. The state and the shell are only borrowed and must outlive the endless
  // loop.
  std::shared_ptr<platform::InputSampler> source = std::move(*input);
  base::start_background_thread("activity sampler", [state, &shell, source] {
    // Named for the process tools (top -H, the idle benchmark): it runs all day.
    platform::name_this_thread("activity");
    ActivitySampler sampler(*state, shell, *source, [] { return std::chrono::steady_clock::now(); });
    for (;;) {
      sampler.run_cycle();
      std::this_thread::sleep_for(sampler_pause);
    }
  });
}

}  // namespace tidemote::activity
