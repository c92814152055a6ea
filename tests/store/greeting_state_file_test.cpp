#include "store/greeting_state_file.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace tidemote::store {
namespace {

using testing::TempFolder;

TEST(GreetingStateFile, RoundTripsInFieldOrderWithAbsentTimesAsNull) {
  TempFolder folder;
  GreetingState state;
  state.date = "2026-03-01";
  state.count_today = 3;
  state.last_greet_at = "2026-03-01T12:05:07";
  state.first_hello_sent = true;
  state.moments_done = 5;
  const auto path = folder / "local/greeting-state.json";
  ASSERT_TRUE(save_greeting_state_file(state, path).has_value());
  EXPECT_EQ(testing::read_text(path),
            "{\n  \"date\": \"2026-03-01\",\n  \"count_today\": 3,\n  \"last_greet_at\": \"2026-03-01T12:05:07\",\n"
            "  \"last_activity_at\": null,\n  \"backed_off_until\": null,\n  \"dnd_until\": null,\n"
            "  \"greeted_while_busy\": false,\n  \"first_hello_sent\": true,\n  \"last_work_start\": \"\",\n"
            "  \"moment_date\": \"\",\n  \"moments_done\": 5\n}");
  const GreetingState loaded = load_greeting_state_file(path);
  EXPECT_EQ(loaded.count_today, 3u);
  EXPECT_EQ(loaded.last_greet_at, "2026-03-01T12:05:07");
  EXPECT_FALSE(loaded.dnd_until.has_value());
  EXPECT_EQ(loaded.moments_done, 5);
}

TEST(GreetingStateFile, MissingOrInvalidFilesGiveTheDefaults) {
  TempFolder folder;
  const char* texts[] = {"not json",
                         R"({"count_today": -1})",
                         R"({"moments_done": 256})",
                         R"({"date": "a", "date": "b"})",
                         "\xff\xfe",
                         R"({"date": "2026-03-01", "count_today": 1, "count_today": 2})",
                         R"({"date": "2026-03-01", "first_hello_sent": "yes"})",
                         R"({"date": "2026-03-01", "count_today": 2} x)",
                         R"({"date": "2026-03-01", "dnd_until": 5})"};
  EXPECT_EQ(load_greeting_state_file(folder / "missing.json").count_today, 0u);
  for (const char* text : texts) {
    testing::write_text(folder / "greeting-state.json", text);
    const GreetingState loaded = load_greeting_state_file(folder / "greeting-state.json");
    EXPECT_EQ(loaded.date, "") << text;
    EXPECT_EQ(loaded.count_today, 0u) << text;
    EXPECT_EQ(loaded.moments_done, 0) << text;
  }
  // Keys may be left out; the rest keep their defaults.
  testing::write_text(folder / "greeting-state.json", R"({"count_today": 2, "unknown": [1]})");
  EXPECT_EQ(load_greeting_state_file(folder / "greeting-state.json").count_today, 2u);
}

}  // namespace
}  // namespace tidemote::store
