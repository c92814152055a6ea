#pragma once
// UTC time texts of stored records and the relay exchange, and their parser.
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace tidemote::base {

// What parse_rfc3339 returns for a text that is not a time; sorts before every time.
inline constexpr int64_t invalid_time = std::numeric_limits<int64_t>::min();

// Whole seconds since 1970; 0 for a moment before 1970.
uint64_t unix_seconds(std::chrono::system_clock::time_point when);

// "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_stamp(uint64_t seconds_since_1970);
std::string format_datetime(uint64_t seconds_since_1970);
std::string now_iso(const Clock& clock);
// "YYYY-MM-DDTHH:MM:SS.mmmZ", milliseconds rounded down.
std::string now_iso_millis(const Clock& clock);
std::string iso_millis(std::chrono::system_clock::time_point when);

// Milliseconds since 1970 UTC, or invalid_time. A "+08:00"-style offset is applied.
int64_t parse_rfc3339(std::string_view text);

// strftime on the clock's local time, such as "%Y-%m-%d".
std::string format_local(const Clock& clock, std::chrono::system_clock::time_point when, const char* pattern);

}  // namespace tidemote::base
