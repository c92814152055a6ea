#pragma once
// Local moments for greeting tests, written as the state file writes them.
#include <chrono>
#include <string>

#include "base/clock.h"
#include "store/greeting_time.h"

namespace tidemote::testing {

// The instant at which a clock `offset_seconds` east of UTC shows `local_text`
// ("YYYY-MM-DDTHH:MM:SS").
inline std::chrono::system_clock::time_point instant_at(const std::string& local_text, long offset_seconds) {
  const auto millis = store::parse_local_time(local_text);
  if (!millis) throw std::invalid_argument("not a local time text: " + local_text);
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(*millis - offset_seconds * 1000));
}

inline store::LocalTime local_at(const std::string& local_text, std::chrono::milliseconds fraction = {}) {
  const base::FixedClock clock(instant_at(local_text, 0) + fraction);
  return store::local_time_at(clock, clock.now());
}

}  // namespace tidemote::testing
