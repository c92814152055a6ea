/*
 * Converts between clock moments, UTC texts and milliseconds since 1970 with its own calendar
 * arithmetic, so the UTC forms do not depend on the process's time zone. Formatting goes from
 * whole seconds to a day number and then to a date. Parsing reads fields at fixed positions, turns
 * the date back into a day number and subtracts the zone offset. The local form leaves the
 * conversion to the clock and strftime.
 */
#include "base/time_text.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include "base/unicode_text.h"

namespace tidemote::base {
namespace {

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Counts years from 1 March, which puts the leap day at the end of the year, in 400-year eras of
// 146097 days. Day 0 becomes 719468: era 4, day of era 135080, year of era 369, day of year 306,
// month index 10, so 1 January; January and February belong to the next calendar year, giving
// 1970.
CivilDate civil_from_days(int64_t days) {
  days += 719468;
  // Division truncates toward zero, so negative days are shifted first; the era then rounds down
  // and day_of_era stays within 0 to 146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<uint64_t>(days - era * 146097);
  const uint64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const uint64_t month_index = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * month_index + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(month_index < 10 ? month_index + 3 : month_index - 9);
  return {static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The inverse of civil_from_days on the same March-based years: 1970-01-01 counts as year 1969,
// era 4, day of era 135080, and 584388 + 135080 - 719468 gives 0.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  if (month <= 2) year -= 1;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month <= 2 ? month + 9 : month - 3) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The ordinary signed decimal reading: one optional sign, then at least one digit.
std::optional<int64_t> read_integer(std::string_view text) {
  // from_chars takes a "-" of its own: after a "+" only digits may follow.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters such as "5x"; a value too large for int64_t arrives
  // as an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "+HH:MM", "-HH:MM" or "+HHMM" after the time; seconds east of UTC.
std::optional<int64_t> read_offset(std::string_view rest) {
  // Five characters are the shortest form, "+0800", and keep the indexes below in range; "+08:0"
  // passes here but fails the check on the minutes' size.
  if (rest.size() < 5 || (rest[0] != '+' && rest[0] != '-')) return std::nullopt;
  const int sign = rest[0] == '-' ? -1 : 1;
  std::string_view hours = rest.substr(1, 2);
  std::string_view minutes = rest[3] == ':' ? rest.substr(4, 2) : rest.substr(3, 2);
  if (minutes.size() != 2) return std::nullopt;
  for (char c : std::string(hours) + std::string(minutes)) {
    if (!is_digit(c)) return std::nullopt;
  }
  const int64_t h = (hours[0] - '0') * 10 + (hours[1] - '0');
  const int64_t m = (minutes[0] - '0') * 10 + (minutes[1] - '0');
  if (h > 23 || m > 59) return std::nullopt;
  return sign * (h * 3600 + m * 60);
}

}  // namespace

uint64_t unix_seconds(std::chrono::system_clock::time_point when) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

std::string utc_stamp(uint64_t seconds) {
  const CivilDate date = civil_from_days(static_cast<int64_t>(seconds / 86400));
  const uint64_t second_of_day = seconds % 86400;
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(date.year), date.month,
                date.day, static_cast<unsigned>(second_of_day / 3600), static_cast<unsigned>(second_of_day % 3600 / 60),
                static_cast<unsigned>(second_of_day % 60));
  return text;
}

std::string format_datetime(uint64_t seconds) { return utc_stamp(seconds); }

std::string now_iso(const Clock& clock) { return format_datetime(unix_seconds(clock.now())); }

std::string iso_millis(std::chrono::system_clock::time_point when) {
  const auto since_epoch = when.time_since_epoch();
  const bool before_1970 = since_epoch.count() < 0;
  // Matches the clamp in unix_seconds: before 1970 the remainder could be negative, so the whole
  // text stays at the epoch.
  const auto millis = before_1970 ? 0 : std::chrono::floor<std::chrono::milliseconds>(since_epoch).count() % 1000;
  std::string text = format_datetime(unix_seconds(when));
  text.pop_back();
  char tail[8];
  std::snprintf(tail, sizeof tail, ".%03dZ", static_cast<int>(millis));
  return text + tail;
}

std::string now_iso_millis(const Clock& clock) { return iso_millis(clock.now()); }

int64_t parse_rfc3339(std::string_view input) {
  const std::string_view text = trim(input);
  // The length is tested first so that the fixed indexes, up to text[19], exist.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T') return invalid_time;
  const auto field = [&](std::size_t at, std::size_t length) { return read_integer(text.substr(at, length)); };
  const auto year = field(0, 4), month = field(5, 2), day = field(8, 2);
  const auto hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return invalid_time;

  std::size_t at = 19;
  int64_t millis = 0;
  if (text[19] == '.') {
    std::size_t end = 20;
    while (end < text.size() && is_digit(text[end])) ++end;
    // Only the first three digits count and shorter fractions are padded: ".5" gives 500, ".1239"
    // gives 123.
    std::string digits(text.substr(20, std::min<std::size_t>(end - 20, 3)));
    if (!digits.empty()) {
      digits.resize(3, '0');
      millis = std::stoll(digits);
    }
    at = end;
  }
  // A zone offset moves the moment to UTC; "Z" and anything else count as UTC.
  int64_t offset_seconds = 0;
  if (const auto offset = read_offset(text.substr(at))) offset_seconds = *offset;

  const int64_t days = days_from_civil(*year, *month, *day);
  // "1970-01-01T08:00:00+08:00" is 480 minutes or 28800000 ms, less 28800 s of offset, so 0.
  return ((days * 24 + *hour) * 60 + *minute) * 60000 + *second * 1000 + millis - offset_seconds * 1000;
}

std::string format_local(const Clock& clock, std::chrono::system_clock::time_point when, const char* pattern) {
  const std::tm local = clock.local_time(when);
  char text[128];
  // strftime returns 0 when the result does not fit, which makes the returned text empty.
  const std::size_t length = std::strftime(text, sizeof text, pattern, &local);
  return std::string(text, length);
}

}  // namespace tidemote::base
