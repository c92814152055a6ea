#pragma once
// The local wall-clock texts of greeting-state.json, and the one way activity is
// stamped into the greeting state (the greeting commands and the activity sampler).
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "store/greeting_state.h"

namespace tidemote::store {

// A moment on the local clock. `millis` counts local wall-clock milliseconds from
// 1970-01-01T00:00:00 as if the local zone were UTC, so it compares directly with
// the stored texts read by parse_local_time.
struct LocalTime {
  std::tm fields{};
  int64_t millis = 0;

  int minute_of_day() const { return fields.tm_hour * 60 + fields.tm_min; }
  int second_of_day() const { return fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec; }
};

LocalTime local_time_at(const base::Clock& clock, std::chrono::system_clock::time_point when);

// "%Y-%m-%d", such as 2026-03-01.
std::string local_day_key(const std::tm& local);
// "%Y-%m-%dT%H:%M:%S", such as 2026-03-01T12:05:07.
std::string local_time_key(const std::tm& local);
// The day key of the calendar day after `local`'s date.
std::string next_local_day_key(const std::tm& local);

// A stored time text in local_time_key's form, as LocalTime::millis counts;
// nothing for any other text.
std::optional<int64_t> parse_local_time(std::string_view text);
// The same for a stored field; nothing when it is absent.
std::optional<int64_t> parse_stored_local_time(const std::optional<std::string>& text);

// Whole seconds from `earlier` to `later`, truncated toward zero.
inline int64_t seconds_between(int64_t earlier_millis, int64_t later_millis) {
  return (later_millis - earlier_millis) / 1000;
}

// The user was seen active at `now`. The caller holds the greeting lock; nothing is saved.
void note_activity_time(GreetingState& state, const base::Clock& clock, std::chrono::system_clock::time_point now);

}  // namespace tidemote::store
