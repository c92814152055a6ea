#pragma once
// Keyboard and mouse activity seen by the activity sampler.
#include <chrono>
#include <deque>
#include <optional>

namespace tidemote::state {

struct ActivityCounters {
  using Stamp = std::chrono::system_clock::time_point;
  std::optional<Stamp> last_input_at;
  std::optional<Stamp> last_key_at;
  std::optional<Stamp> last_mouse_at;
  std::deque<Stamp> key_times;  // one per key press, oldest first, at most a minute old
};

}  // namespace tidemote::state
