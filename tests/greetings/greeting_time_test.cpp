/*
 * Checks how greeting times turn into text keys and back, how the next day's key is found, and how
 * activity is stamped. Times come from fixed texts through the helpers of the test clock, so no
 * result depends on the machine's own clock or zone.
 */
#include "store/greeting_time.h"

#include <gtest/gtest.h>

#include "greeting_clock.h"

namespace tidemote::store {
namespace {

TEST(GreetingTime, TextsRoundTripAndAnythingElseIsNotATime) {
  const LocalTime noon = testing::local_at("2026-03-01T12:05:07", std::chrono::milliseconds(900));
  EXPECT_EQ(local_time_key(noon.fields), "2026-03-01T12:05:07");
  EXPECT_EQ(local_day_key(noon.fields), "2026-03-01");
  EXPECT_EQ(noon.minute_of_day(), 12 * 60 + 5);
  EXPECT_EQ(noon.second_of_day(), 12 * 3600 + 5 * 60 + 7);
  EXPECT_EQ(noon.millis, *parse_local_time("2026-03-01T12:05:07") + 900);
  // Durations are whole seconds, truncated toward zero.
  EXPECT_EQ(seconds_between(*parse_local_time("2026-03-01T11:55:08"), noon.millis), 599);
  // The later time comes first, so the difference is -900 ms: truncation gives 0 where rounding
  // down would give -1.
  EXPECT_EQ(seconds_between(noon.millis, *parse_local_time("2026-03-01T12:05:07")), 0);

  // Besides wrong shapes, the list holds a day that does not exist, an hour of 24, a sign in place
  // of a digit and full-width digits.
  for (const char* text : {"", "not a time", "2026-03-01", "2026-03-01 12:05:07", "2026-03-01T12:05:07Z",
                           "2026-02-30T10:00:00", "2026-03-01T24:00:00", "2026-03-01T12:60:00", "2026-3-01T12:05:07",
                           "+026-03-01T12:05:07", "２０２６-03-01T12:05:07"}) {
    EXPECT_FALSE(parse_local_time(std::string_view(text)).has_value()) << text;
  }
  EXPECT_TRUE(parse_local_time("2028-02-29T23:59:59").has_value());
  EXPECT_FALSE(parse_stored_local_time(std::optional<std::string>()).has_value());
}

TEST(GreetingTime, NextDayCrossesMonthsAndYears) {
  EXPECT_EQ(next_local_day_key(testing::local_at("2026-03-01T23:59:00").fields), "2026-03-02");
  // 2026 is not a leap year, so 28 February is followed by 1 March.
  EXPECT_EQ(next_local_day_key(testing::local_at("2026-02-28T00:30:00").fields), "2026-03-01");
  EXPECT_EQ(next_local_day_key(testing::local_at("2026-12-31T12:00:00").fields), "2027-01-01");
}

TEST(GreetingTime, ActivityIsStampedInLocalTime) {
  const base::FixedClock clock(testing::instant_at("2026-03-01T09:30:15", 8 * 3600), 8 * 3600);
  GreetingState state;
  note_activity_time(state, clock, clock.now());
  EXPECT_EQ(state.last_activity_at, "2026-03-01T09:30:15");
}

}  // namespace
}  // namespace tidemote::store
