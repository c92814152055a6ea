/*
 * Turns time points into local calendar fields, through the system's zone for one clock and a
 * fixed offset for the other.
 */
#include "base/clock.h"

namespace tidemote::base {

std::chrono::system_clock::time_point SystemClock::now() const { return std::chrono::system_clock::now(); }

std::tm SystemClock::local_time(std::chrono::system_clock::time_point when) const {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm result{};
  localtime_r(&seconds, &result);
  return result;
}

// The offset belongs to the given moment, so it can differ between summer and winter.
long SystemClock::utc_offset_seconds(std::chrono::system_clock::time_point when) const {
  return local_time(when).tm_gmtoff;
}

std::tm FixedClock::local_time(std::chrono::system_clock::time_point when) const {
  // Shifting first makes the UTC conversion yield local fields: with an offset of 28800, 00:00 UTC
  // reads 08:00.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when) + offset_seconds_;
  std::tm result{};
  gmtime_r(&seconds, &result);
  // gmtime_r reports an offset of zero, so the real one is put back.
  result.tm_gmtoff = offset_seconds_;
  return result;
}

}  // namespace tidemote::base
