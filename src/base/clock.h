#pragma once
// Wall-clock time and the local time zone, passed in so tests can fix them.
#include <chrono>
#include <ctime>
#include <memory>

namespace tidemote::base {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Broken-down local time of `when` in the clock's time zone.
  virtual std::tm local_time(std::chrono::system_clock::time_point when) const = 0;
  // Offset of the local zone from UTC at `when`, in seconds east of UTC.
  virtual long utc_offset_seconds(std::chrono::system_clock::time_point when) const = 0;
};

// The machine's clock and time zone.
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
  std::tm local_time(std::chrono::system_clock::time_point when) const override;
  long utc_offset_seconds(std::chrono::system_clock::time_point when) const override;
};

// A clock that stands still until moved, in a zone with a fixed offset.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point start, long offset_seconds = 0)
      : current_(start), offset_seconds_(offset_seconds) {}
  std::chrono::system_clock::time_point now() const override { return current_; }
  std::tm local_time(std::chrono::system_clock::time_point when) const override;
  long utc_offset_seconds(std::chrono::system_clock::time_point) const override { return offset_seconds_; }
  void set(std::chrono::system_clock::time_point when) { current_ = when; }
  void advance(std::chrono::system_clock::duration by) { current_ += by; }

 private:
  std::chrono::system_clock::time_point current_;
  long offset_seconds_;
};

}  // namespace tidemote::base
