#pragma once
// The greeting scheduler's day counters and time stamps (greeting-state.json).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tidemote::store {

// Times are local wall-clock texts "%Y-%m-%dT%H:%M:%S"; days are "%Y-%m-%d".
struct GreetingState {
  std::string date;
  uint32_t count_today = 0;
  std::optional<std::string> last_greet_at;
  std::optional<std::string> last_activity_at;
  std::optional<std::string> backed_off_until;
  std::optional<std::string> dnd_until;
  bool greeted_while_busy = false;
  bool first_hello_sent = false;
  std::string last_work_start;
  std::string moment_date;
  uint8_t moments_done = 0;
};

}  // namespace tidemote::store
