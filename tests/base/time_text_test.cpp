/*
 * Checks the conversions between moments and their text form, in both directions. Formatting takes
 * seconds since 1970 or a clock, and the tests use fixed clocks so the results do not depend on
 * the machine. Parsing yields milliseconds since 1970, or a marker value for text it cannot read.
 */
#include "base/time_text.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tidemote::app {
namespace {

using namespace std::chrono;

TEST(TimeText, UtcStampFormatsCivilDates) {
  struct Case {
    uint64_t seconds;
    const char* text;
  };
  // The rows cover the epoch, a leap day in a century year, and the second after 9999 ends, where
  // the year grows to five digits.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1767323045, "2026-01-02T03:04:05Z"},
      {4102444799, "2099-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::utc_stamp(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(base::format_datetime(c.seconds), c.text);
  }
}

TEST(TimeText, NowTextsRoundMillisecondsDownAndClampBefore1970) {
  // The extra 900 microseconds show the rounding: 0.9 ms prints as .000, and after 998 ms more,
  // 998.9 ms prints as .998 and not .999.
  base::FixedClock clock(system_clock::time_point(seconds(1709208000) + microseconds(900)));
  EXPECT_EQ(base::now_iso(clock), "2024-02-29T12:00:00Z");
  EXPECT_EQ(base::now_iso_millis(clock), "2024-02-29T12:00:00.000Z");
  clock.advance(milliseconds(998));
  EXPECT_EQ(base::now_iso_millis(clock), "2024-02-29T12:00:00.998Z");
  clock.set(system_clock::time_point(-seconds(5)));
  EXPECT_EQ(base::now_iso(clock), "1970-01-01T00:00:00Z");
  EXPECT_EQ(base::now_iso_millis(clock), "1970-01-01T00:00:00.000Z");
}

TEST(TimeText, ParseRfc3339) {
  struct Case {
    const char* text;
    int64_t expected;
  };
  // An offset is subtracted to reach UTC: 20:00 at +08:00 and 06:30 at -05:30 both mean 12:00.
  // Fractions are cut to milliseconds, so .123456 adds 123. A missing Z or offset makes the text
  // invalid, yet other text after the seconds is tolerated when a space comes first.
  const Case cases[] = {
      {"2024-02-29T12:00:00Z", 1709208000000},
      {"2024-02-29T12:00:00.5Z", 1709208000500},
      {"2024-02-29T12:00:00.123456Z", 1709208000123},
      {"2024-02-29T12:00:00.Z", 1709208000000},
      {" 2024-02-29T12:00:00Z\u3000", 1709208000000},
      {"2024-13-01T00:00:00Z", 1735689600000},  // month 13 runs on into the next year
      {"1969-12-31T23:59:59Z", -1000},
      // A zone offset is applied, not ignored.
      {"2024-02-29T20:00:00+08:00", 1709208000000},
      {"2024-02-29T06:30:00-05:30", 1709208000000},
      {"2024-02-29T20:00:00.250+0800", 1709208000250},
      {"2024-02-29T12:00:00+00:00", 1709208000000},
      {"2024-03-01T11:59:00+23:59", 1709208000000},  // the offset moves the moment across midnight
      {"2024-02-29T11:15:00-0045", 1709208000000},
      {"2024-02-29T12:00:00+24:00", 1709208000000},  // no such offset: read as UTC
      {"2024-02-29T12:00:00 trailing", 1709208000000},
      {"+024-02-29T12:00:00Z", -61404696000000},     // a sign inside a field is read as a sign
      {"+-24-02-29T12:00:00Z", base::invalid_time},  // one sign only
      {"+-00-02-29T12:00:00Z", base::invalid_time},
      {"2024-02-29T12:00:00", base::invalid_time},
      {"2024-02-29 12:00:00Z", base::invalid_time},
      {"2024-02-29t12:00:00Z", base::invalid_time},
      {"", base::invalid_time},
      {"2024-0a-29T12:00:00Z", base::invalid_time},
      {"20\xe4\xb8\x80-02-29T12:00:00Z", base::invalid_time},
      {"2024-02-29T1+:00:00Z", base::invalid_time},
  };
  for (const auto& c : cases) EXPECT_EQ(base::parse_rfc3339(c.text), c.expected) << '"' << c.text << '"';
}

TEST(TimeText, FormatLocalUsesTheClocksZone) {
  // The second argument is the zone offset in seconds, so 12:00 UTC prints as 20:00.
  const base::FixedClock clock(system_clock::time_point(seconds(1709208000)), 8 * 3600);
  EXPECT_EQ(base::format_local(clock, clock.now(), "%Y-%m-%dT%H:%M:%S"), "2024-02-29T20:00:00");
}

}  // namespace
}  // namespace tidemote::app
