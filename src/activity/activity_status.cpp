/*
 * Turns the input counters into the page's JSON figures, with the time passed in by the caller.
 */
#include "activity/activity_status.h"

#include <optional>

namespace tidemote::activity {
namespace {

// Null means no usable stamp, as distinct from 0 for input just now. Fractions are dropped: 1.9 s
// gives 1.
nlohmann::ordered_json whole_seconds_since(const std::optional<Stamp>& stamp, Stamp now) {
  if (!stamp || *stamp > now) return nullptr;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *stamp).count();
}

}  // namespace

void prune_key_window(std::deque<Stamp>& key_times, Stamp now) {
  while (!key_times.empty() && key_times.front() < now - key_window) key_times.pop_front();
}

nlohmann::ordered_json activity_status(const state::ActivityCounters& counters, Stamp now) {
  const bool typing_now =
      counters.last_key_at && *counters.last_key_at <= now && now - *counters.last_key_at < typing_window;
  nlohmann::ordered_json status;
  status["idle_seconds"] = whole_seconds_since(counters.last_input_at, now);
  status["mouse_idle_seconds"] = whole_seconds_since(counters.last_mouse_at, now);
  // Counts the deque as it stands, so prune_key_window has to run first or presses over a minute
  // old are included.
  status["keys_per_minute"] = counters.key_times.size();
  status["typing_now"] = typing_now;
  return status;
}

}  // namespace tidemote::activity
