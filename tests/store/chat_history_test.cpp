/*
 * Checks how chat history is read from JSON, appended to, saved and reopened at start-up.
 * Appending trims the list in memory and writes it to the store's path straight away, so loading
 * that path again gives the same items. Opening at start-up adds recovery on top of loading: a
 * file that can't be used is renamed to a backup, a line goes to the given stream, and an empty
 * history takes its place. Fixed clocks supply both the message times and the backup names, so
 * exact text can be compared.
 */
#include "store/chat_history.h"

#include <gtest/gtest.h>

#include "support/reading_case.h"

#include <sstream>

#include "support/temp_folder.h"

namespace tidemote::store {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

TEST(ChatHistoryRecords, ReadingRules) {
  struct Case {
    std::string text;
    // Empty when the text must be read; otherwise the full error message expected.
    std::string error;
    std::size_t items;
  };
  // A record may be an object with named keys or an array with its fields in order, and the two
  // forms may be nested in each other. `[1]` reads as version 1 with no items, since items may be
  // left out in both forms, but `[]` fails because version may not. A bare list of messages is
  // therefore taken as the array form, and its first message lands where the version number
  // belongs, which gives the "expected u32" error.
  const Case cases[] = {
      {R"({"version":1,"items":[{"role":"user","text":"hi","ts":"t"}]})", "", 1},
      {R"({"version":1,"items":[["assistant","yo","t"]]})", "", 1},
      {R"({"version":1,"extra":{"a":[1]}})", "", 0},
      {"[1]", "", 0},
      {R"([1,[{"role":"user","text":"hi","ts":"t"}]])", "", 1},
      {"[]", "invalid length 0, expected struct ChatHistoryFile with 2 elements", 0},
      {R"([{"role":"user","text":"hi","ts":"t"}])", "invalid type: map, expected u32", 0},
      {R"({"version":1,"items":[{"role":"user","text":"hi"}]})", "missing field `ts`", 0},
      {R"({"version":1,"items":[{"role":"user","role":"user","text":"hi","ts":"t"}]})", "duplicate field `role`", 0},
      {R"({"version":1,"items":[{"role":"user","text":null,"ts":"t"}]})", "invalid type: null, expected a string", 0},
      {R"({"version":1,"items":[["user","hi"]]})", "invalid length 2, expected struct ChatHistoryItem with 3 elements",
       0},
      {R"({"version":1,"items":[5]})", "invalid type: integer `5`, expected struct ChatHistoryItem", 0},
      {R"({"items":[]})", "missing field `version`", 0},
  };
  for (const Case& c : cases) {
    auto read = store::read_chat_history_file_json(c.text);
    testing::expect_reading(read, c.text, c.error,
                            [&](const auto& value) { EXPECT_EQ(value.items.size(), c.items) << c.text; });
  }
}

TEST(ChatHistoryStore, AppendKeepsTheNewest200AndSavesEachTime) {
  TempFolder folder;
  // This second is 2026-01-02T03:04:05Z, the time expected on the last message below. The clock
  // stands still, so all messages carry the same time and only their text tells them apart.
  base::FixedClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1767323045)));
  ChatHistoryStore store{chat_history_path(folder.path()), {}};
  EXPECT_EQ(store.path, folder / "tidemote/chat_history.json");
  // 201 appends are one more than the limit, so exactly one message, number 0, must drop off the
  // front. Even numbers come from the user, which makes number 200 a user message.
  for (int i = 0; i < 201; ++i) {
    ASSERT_TRUE(append_chat_message(store, i % 2 ? "assistant" : "user", "第" + std::to_string(i) + "句", clock));
  }
  ASSERT_EQ(store.items.size(), 200u);
  EXPECT_EQ(store.items.front().text, "第1句");
  EXPECT_EQ(store.items.back(), (ChatHistoryItem{"user", "第200句", "2026-01-02T03:04:05Z"}));
  // Loading from disk without an extra save shows that the last append had already written the
  // trimmed list.
  auto loaded = load_chat_history(store.path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->items, store.items);
  EXPECT_EQ(read_text(store.path), chat_history_file_text(store.items).value());
}

TEST(ChatHistoryStore, FileBytesAreExact) {
  // Two-space indentation, this key order and no newline after the closing brace are part of the
  // format.
  EXPECT_EQ(chat_history_file_text({}).value(), "{\n  \"version\": 1,\n  \"items\": []\n}");
  EXPECT_EQ(chat_history_file_text({{"user", "你好", "2026-01-02T03:04:05Z"}}).value(),
            "{\n  \"version\": 1,\n  \"items\": [\n    {\n      \"role\": \"user\",\n      \"text\": \"你好\",\n"
            "      \"ts\": \"2026-01-02T03:04:05Z\"\n    }\n  ]\n}");
  // The bare item list dumps without spaces and without the version wrapper.
  EXPECT_EQ(chat_history_items_to_json({{"assistant", "嗯", "t"}}).dump(),
            R"([{"role":"assistant","text":"嗯","ts":"t"}])");
}

TEST(ChatHistoryStore, AppendKeepsNothingWhenTheSaveFails) {
  TempFolder folder;
  write_text(folder / "blocker", "");
  base::FixedClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(0)));
  // The parent of this path is a regular file, so making the folder fails before anything can be
  // written.
  ChatHistoryStore store{folder / "blocker/chat_history.json", {}};
  auto saved = append_chat_message(store, "user", "hi", clock);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "建聊天记录目录失败: Not a directory");
  // A message that could not be saved must not stay in memory either, or the list would differ
  // from what is on disk.
  EXPECT_TRUE(store.items.empty());
}

TEST(ChatHistoryAtStart, DamagedFilesAreSetAsideAndAnEmptyHistoryUsed) {
  TempFolder folder;
  const auto path = folder / "tidemote/chat_history.json";
  // 08:10:12 UTC plus the eight-hour offset is 16:10:12, so the backup suffix 20260105161012 shows
  // that backup names use local time.
  base::FixedClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1767600612)), 8 * 3600);
  std::ostringstream errors;

  // One row each for text that is not JSON, a well-formed file with another version number, and
  // JSON of the wrong shape. All three go through the same recovery.
  const std::pair<std::string, std::string> damaged[] = {
      {"garbage", "聊天记录解析失败: expected value at line 1 column 1"},
      {R"({"version":2,"items":[]})", "聊天记录版本不受支持: v2（当前 v1）"},
      {R"([{"role":"user","text":"hi","ts":"t"}])", "聊天记录解析失败: invalid type: map, expected u32"},
  };
  std::vector<std::filesystem::path> backups;
  for (const auto& [text, error] : damaged) {
    write_text(path, text);
    // The stream keeps what earlier rows wrote, so it is emptied to let the comparison below cover
    // just this row's line.
    errors.str("");
    auto opened = open_chat_history_at_start(path, clock, errors);
    // Damage still counts as a successful opening; the caller learns of it through the stream, not
    // through the result.
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->items.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    // Backups made in one second never replace each other.
    std::filesystem::path backup = folder / "tidemote/chat_history.json.corrupt-20260105161012";
    // The first backup has the plain name. With one already made the next ends in "-2", and with
    // two in "-3".
    if (!backups.empty()) backup += "-" + std::to_string(backups.size() + 1);
    EXPECT_EQ(read_text(backup), text);
    EXPECT_EQ(errors.str(),
              "[tidemote] 打开聊天记录失败 (" + error + ")，已备份到 " + backup.string() + "，用空库启动\n");
    backups.push_back(backup);
  }

  // A later start in another second leaves a backup of its own beside the others.
  write_text(path, "{");
  // Moving the clock on gives a new timestamp, so the plain name is free again and needs no
  // number.
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(open_chat_history_at_start(path, clock, errors).has_value());
  EXPECT_TRUE(std::filesystem::exists(folder / "tidemote/chat_history.json.corrupt-20260105161013"));
  for (const auto& backup : backups) EXPECT_TRUE(std::filesystem::exists(backup));

  // A healthy file and a missing one open without a line.
  errors.str("");
  write_text(path, R"({"version":1,"items":[["user","hi","t"]]})");
  EXPECT_EQ(open_chat_history_at_start(path, clock, errors)->items.size(), 1u);
  std::filesystem::remove(path);
  EXPECT_TRUE(open_chat_history_at_start(path, clock, errors)->items.empty());
  EXPECT_EQ(errors.str(), "");
}

TEST(ChatHistoryAtStart, FailsWhenTheDamagedFileCannotBeMoved) {
  TempFolder folder;
  // A path below a regular file can be neither read nor renamed, so the second
  // opening fails as well and start-up stops.
  write_text(folder / "blocker", "");
  base::FixedClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(0)));
  std::ostringstream errors;
  auto opened = open_chat_history_at_start(folder / "blocker/chat_history.json", clock, errors);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "读聊天记录失败: Not a directory");
  // The first failure is still reported on the stream although the call itself returns an error.
  // Just the start of the line is compared.
  EXPECT_NE(errors.str().find("[tidemote] 打开聊天记录失败 (读聊天记录失败: Not a directory)"), std::string::npos);
}

}  // namespace
}  // namespace tidemote::store
