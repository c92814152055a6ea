#pragma once
// What a greeting decision can give: one of seven kinds, or the reason for silence,
// and the limits the decision works with.
#include <cstdint>
#include <string_view>

namespace tidemote::greetings {

enum class GreetingKind : uint8_t { first_hello, scheduled, busy, work_start, lunch, afternoon, offwork };

enum class GreetingSkipReason : uint8_t {
  dnd,
  greetings_disabled,
  quiet_hours,
  daily_limit,
  backed_off,
  too_soon,
  busy_already_greeted,
};

// The names the "greet" event and the TICK line carry.
std::string_view greeting_kind_name(GreetingKind kind);
std::string_view skip_reason_name(GreetingSkipReason reason);

// The tray's greeting on demand; never a decision result.
inline constexpr std::string_view manual_kind_name = "manual";

inline constexpr uint32_t daily_greeting_limit = 8;
inline constexpr int64_t min_seconds_between_greetings = 120;
inline constexpr int64_t work_start_after_seconds = 600;
inline constexpr int64_t ordinary_greeting_gap_seconds = 2700;
// Activity this recent means the user is busy.
inline constexpr int64_t busy_within_seconds = 599;
// This long without activity ends a busy stretch.
inline constexpr int64_t busy_stretch_ends_after_seconds = 600;
// A busy greeting, or a dismissed bubble, keeps the pet quiet this long.
inline constexpr int64_t back_off_seconds = 1800;

// The fixed moments of the day, tested in this order; each may be greeted once a day
// within ten minutes of its start.
struct GreetingMoment {
  GreetingKind kind;
  int start_minute;
  uint8_t bit;
};
inline constexpr GreetingMoment greeting_moments[] = {
    {GreetingKind::lunch, 12 * 60, 1},
    {GreetingKind::afternoon, 16 * 60, 2},
    {GreetingKind::offwork, 17 * 60 + 30, 4},
};
inline constexpr int moment_window_minutes = 10;

}  // namespace tidemote::greetings
