/*
 * Checks that the greeting state survives a save and a load, and that a state which can't be read
 * turns into defaults. Loading returns a plain state with no error, so a bad file and a missing
 * one look the same to its caller. Opening at start-up tells them apart: it stays silent for a
 * missing file, but moves a bad one aside and writes the reason to the stream. It hands back a
 * usable state even when that move fails.
 */
#include "store/greeting_state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "support/temp_folder.h"

namespace tidemote::store {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

TEST(GreetingStateFile, RoundTripsInFieldOrderWithAbsentTimesAsNull) {
  TempFolder folder;
  // Fields not set here keep their defaults, so the text below also pins those: null for absent
  // times, false for flags and empty strings for the other dates.
  GreetingState state;
  state.date = "2026-03-01";
  state.count_today = 3;
  state.last_greet_at = "2026-03-01T12:05:07";
  state.first_hello_sent = true;
  state.moments_done = 5;
  const auto path = folder / "local/greeting-state.json";
  // The "local" folder is not created by the test, so saving has to make it.
  ASSERT_TRUE(save_greeting_state_file(state, path).has_value());
  EXPECT_EQ(read_text(path),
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
  // Several rows put good values before the bad one, such as a valid date followed by a repeated
  // count_today or by text after the closing brace. The result must still be all defaults: a
  // partly read state is never handed out. The rows with -1 and 256 show that numbers outside a
  // field's range are refused, not wrapped or clamped.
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
    write_text(folder / "greeting-state.json", text);
    const GreetingState loaded = load_greeting_state_file(folder / "greeting-state.json");
    // A date of "2026-03-01" here would mean that fields read before the error had leaked into the
    // result.
    EXPECT_EQ(loaded.date, "") << text;
    EXPECT_EQ(loaded.count_today, 0u) << text;
    EXPECT_EQ(loaded.moments_done, 0) << text;
  }
  // Keys may be left out; the rest keep their defaults.
  write_text(folder / "greeting-state.json", R"({"count_today": 2, "unknown": [1]})");
  EXPECT_EQ(load_greeting_state_file(folder / "greeting-state.json").count_today, 2u);
}

TEST(GreetingStateFile, AFileThatCannotBeUsedIsSetAsideAtStart) {
  TempFolder folder;
  const auto path = folder / "greeting-state.json";
  // With the eight-hour offset this is 16:10:12 local time on 2026-01-05, the suffix of the backup
  // name below. The clock is not advanced in this test, so a second backup has to take a numbered
  // name.
  base::FixedClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1767600612)), 8 * 3600);
  const auto backup = folder / "greeting-state.json.corrupt-20260105161012";
  std::ostringstream errors;

  // Missing: the defaults, no line.
  EXPECT_EQ(open_greeting_state_at_start(path, clock, errors).count_today, 0u);
  EXPECT_EQ(errors.str(), "");

  // Valid: read as it is, nothing moved.
  write_text(path, R"({"count_today": 2})");
  EXPECT_EQ(open_greeting_state_at_start(path, clock, errors).count_today, 2u);
  EXPECT_EQ(errors.str(), "");

  write_text(path, R"({"count_today": -1})");
  EXPECT_EQ(open_greeting_state_at_start(path, clock, errors).count_today, 0u);
  // The damaged file is renamed, not copied, which leaves the path free for the next save.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(read_text(backup), R"({"count_today": -1})");
  EXPECT_EQ(errors.str(), "[tidemote] 读取问候状态失败 (invalid value: integer `-1`, expected u32)，已备份到 " +
                              backup.string() + "，用默认状态启动\n");

  // A link to a FIFO: the link is moved aside, and the next save makes a fresh file
  // in its place while the FIFO stays a FIFO.
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(folder / "pipe", path);
  errors.str("");
  EXPECT_EQ(open_greeting_state_at_start(path, clock, errors).count_today, 0u);
  // The earlier backup already holds the name for this second, so this one gets "-2".
  EXPECT_EQ(errors.str(),
            "[tidemote] 读取问候状态失败 (not a regular file)，已备份到 " + backup.string() + "-2，用默认状态启动\n");
  // The check looks at the link itself, so it proves that the rename moved the link and not the
  // FIFO it points to.
  EXPECT_TRUE(std::filesystem::is_symlink(backup.string() + "-2"));
  GreetingState state;
  state.count_today = 1;
  ASSERT_TRUE(save_greeting_state_file(state, path).has_value());
  EXPECT_EQ(load_greeting_state_file(path).count_today, 1u);
  // symlink_status does not follow links. Without it, a link to some regular file would pass as
  // well.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
  EXPECT_TRUE(std::filesystem::is_fifo(folder / "pipe"));

  // When it cannot be moved aside, that is said too.
  write_text(folder / "blocker", "");
  errors.str("");
  // The parent is a regular file, so reading and renaming both fail. Unlike the chat history, the
  // greeting state does not stop start-up: the defaults are used and both reasons go on one line.
  EXPECT_EQ(open_greeting_state_at_start(folder / "blocker/greeting-state.json", clock, errors).count_today, 0u);
  EXPECT_EQ(errors.str(),
            "[tidemote] 读取问候状态失败 (Not a directory)，备份失败 (Not a directory)，用默认状态启动\n");
}

}  // namespace
}  // namespace tidemote::store
