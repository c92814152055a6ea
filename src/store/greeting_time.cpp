/*
 * Converts between calendar fields, the stored texts and a millisecond count that treats the local
 * clock as if it were UTC. Clock readings and parsed texts both pass through local_seconds, which
 * is what makes their counts comparable. The count is not real time: across a daylight-saving
 * change, a difference between two counts is off from the elapsed time by the size of the shift.
 */
#include "store/greeting_time.h"

#include <cstdio>

namespace tidemote::store {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

// 1970-01-02 01:00:05 gives 1 * 86400 + 3600 + 5 = 90005. The date must be valid, which
// parse_local_time checks before calling.
int64_t local_seconds(const year_month_day& date, int hour, int minute, int second) {
  const int64_t days = sys_days(date).time_since_epoch().count();
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

year_month_day date_of(const std::tm& local) {
  // std::tm counts years from 1900 and months from 0, so 126 and 2 stand for March 2026.
  return year(local.tm_year + 1900) / month(static_cast<unsigned>(local.tm_mon + 1)) /
         day(static_cast<unsigned>(local.tm_mday));
}

std::string day_key(const year_month_day& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return text;
}

// Exactly `width` ASCII digits at `at`.
std::optional<int> digits(std::string_view text, size_t at, size_t width) {
  int value = 0;
  for (size_t i = at; i < at + width; ++i) {
    // The index is not checked against the text's length; parse_local_time has already required 19
    // characters.
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

LocalTime local_time_at(const base::Clock& clock, std::chrono::system_clock::time_point when) {
  LocalTime local;
  local.fields = clock.local_time(when);
  int64_t fraction = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  // Before 1970 the remainder is negative; -250 becomes 750, which keeps the fraction within 0 to
  // 999.
  if (fraction < 0) fraction += 1000;
  local.millis =
      local_seconds(date_of(local.fields), local.fields.tm_hour, local.fields.tm_min, local.fields.tm_sec) * 1000 +
      fraction;
  return local;
}

std::string local_day_key(const std::tm& local) { return day_key(date_of(local)); }

std::string local_time_key(const std::tm& local) {
  char text[64];
  std::snprintf(text, sizeof text, "%sT%02d:%02d:%02d", local_day_key(local).c_str(), local.tm_hour, local.tm_min,
                local.tm_sec);
  return text;
}

std::string next_local_day_key(const std::tm& local) {
  // Adding the day to a day count carries over month and year ends: 2026-02-28 gives 2026-03-01,
  // and 2026-12-31 gives 2027-01-01.
  return day_key(year_month_day(sys_days(date_of(local)) + std::chrono::days(1)));
}

std::optional<int64_t> parse_local_time(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  const auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const year_month_day date = year(*y) / month(static_cast<unsigned>(*mo)) / day(static_cast<unsigned>(*d));
  // Digits alone would let 2026-02-30 through; ok() knows the length of each month and the leap
  // years.
  if (!date.ok()) return std::nullopt;
  return local_seconds(date, *h, *mi, *s) * 1000;
}

std::optional<int64_t> parse_stored_local_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_local_time(std::string_view(*text));
}

void note_activity_time(GreetingState& state, const base::Clock& clock, std::chrono::system_clock::time_point now) {
  // Using local_time_key keeps the stamp readable by parse_local_time; the part below a second is
  // dropped.
  state.last_activity_at = local_time_key(clock.local_time(now));
}

}  // namespace tidemote::store
