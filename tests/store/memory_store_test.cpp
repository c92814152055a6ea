/*
 * Checks the memory file from single records up to the store on disk, along with the ids and
 * character pairs used with it. Reading goes from text to JSON to typed items, and each stage has
 * its own error text. Saving serialises first, then makes the folder, and puts the file in place
 * by a rename, so a failure names the step it came from. Loading never writes: a missing file
 * gives an empty store, and a refused one keeps its bytes. The id tests share one counter across
 * clocks and threads to show that it, not the time, makes ids distinct.
 */
#include "store/memory_store.h"

#include <gtest/gtest.h>

#include "support/reading_case.h"

#include <thread>

#include "support/temp_folder.h"

namespace tidemote::store {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// Holds the required keys only, with no status or state_key. It is also placed inside whole files
// in the file record test below.
constexpr const char* item_json =
    R"({"id":"m1","text":"喜欢猫","kind":"preference","created_at":"c","updated_at":"u","source":"chat"})";

TEST(MemoryItems, ReadingRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: read
    // Null in rows that expect an error, so it may be called only after a successful read.
    std::function<bool(const MemoryItem&)> check;
  };
  // The kind is lenient and the status is strict: the unlisted kind "mood" reads as unknown, while
  // the unlisted status "closed" is an error. A kind may also be written as a map with one null
  // member, as in {"event":null}. In array form the last two fields may be left out, so six to
  // eight elements are accepted, five are too few and nine too many. An explicit null status or
  // state_key counts as absent.
  const Case cases[] = {
      {item_json, "",
       [](const MemoryItem& m) { return m.kind == MemoryKind::preference && !m.status && !m.state_key; }},
      {R"({"id":"m","text":"t","kind":"state","created_at":"c","updated_at":"u","source":"s","status":"open","state_key":"k"})",
       "", [](const MemoryItem& m) { return m.status == MemoryStatus::open && m.state_key == "k"; }},
      {R"({"id":"m","text":"t","kind":"mood","created_at":"c","updated_at":"u","source":"s","status":null,"state_key":null})",
       "", [](const MemoryItem& m) { return m.kind == MemoryKind::unknown && !m.status && !m.state_key; }},
      {R"({"id":"m","text":"t","kind":{"event":null},"created_at":"c","updated_at":"u","source":"s"})", "",
       [](const MemoryItem& m) { return m.kind == MemoryKind::event; }},
      {R"(["m","t","fact","c","u","s"])", "",
       [](const MemoryItem& m) { return m.kind == MemoryKind::fact && !m.status; }},
      {R"(["m","t","state","c","u","s","resolved","k"])", "",
       [](const MemoryItem& m) { return m.status == MemoryStatus::resolved && m.state_key == "k"; }},
      {R"(["m","t","fact","c","u"])", "invalid length 5, expected struct MemoryItem with 8 elements", nullptr},
      {R"(["m","t","fact","c","u","s",null,null,1])", "invalid length 9, expected fewer elements in array", nullptr},
      {R"({"id":"m","text":"t","kind":"fact","created_at":"c","updated_at":"u"})", "missing field `source`", nullptr},
      {R"({"id":"m","text":"t","kind":"fact","created_at":"c","updated_at":"u","source":"s","status":"closed"})",
       "unknown variant `closed`, expected `open` or `resolved`", nullptr},
      {R"({"id":"m","id":"n","text":"t","kind":"fact","created_at":"c","updated_at":"u","source":"s"})",
       "duplicate field `id`", nullptr},
      {R"({"id":1,"text":"t","kind":"fact","created_at":"c","updated_at":"u","source":"s"})",
       "invalid type: integer `1`, expected a string", nullptr},
      {R"({"id":"m","text":"t","kind":3,"created_at":"c","updated_at":"u","source":"s"})",
       "invalid type: integer `3`, expected string or map", nullptr},
      {"true", "invalid type: boolean `true`, expected struct MemoryItem", nullptr},
  };
  for (const Case& c : cases) {
    // Text is parsed first and the item is read from the parsed value, so each row must be valid
    // JSON. The parsed value has to keep repeated keys, otherwise the duplicate `id` could not be
    // reported.
    auto read = store::read_memory_item(base::parse_json(c.text).value());
    testing::expect_reading(read, c.text, c.error, [&](const auto& value) { EXPECT_TRUE(c.check(value)) << c.text; });
  }
}

TEST(MemoryFileRecord, ReadingRules) {
  struct Case {
    std::string text;
    std::string error;
    std::size_t items;
  };
  // Keys may come in any order and unknown ones such as "note" are skipped, but version is
  // required and may appear just once. Items may be left out, yet when present they must be a
  // list: an empty object is refused, not taken as empty.
  const Case cases[] = {
      {R"({"version":1})", "", 0},
      {R"({"items":[],"version":1,"note":"x"})", "", 0},
      {std::string(R"({"version":1,"items":[)") + item_json + "]}", "", 1},
      {std::string("[1,[") + item_json + "]]", "", 1},
      {"[1]", "", 0},
      {"[]", "invalid length 0, expected struct MemoryFile with 2 elements", 0},
      {R"({"items":[]})", "missing field `version`", 0},
      {R"({"version":1,"version":1})", "duplicate field `version`", 0},
      {R"({"version":1,"items":{}})", "invalid type: map, expected a sequence", 0},
      {"\"x\"", "invalid type: string \"x\", expected struct MemoryFile", 0},
  };
  for (const Case& c : cases) {
    auto read = store::read_memory_file_json(c.text);
    testing::expect_reading(read, c.text, c.error,
                            [&](const auto& value) { EXPECT_EQ(value.items.size(), c.items) << c.text; });
  }
}

// One item without the optional fields and one with both, so a single file covers both layouts.
// The quotes in the first text force escaping, and the Chinese text shows that other characters
// are written as they are.
std::vector<MemoryItem> sample_items() {
  return {
      MemoryItem{"mem-1-0", "喜欢\"猫\"", MemoryKind::preference, "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z",
                 "chat", std::nullopt, std::nullopt},
      MemoryItem{"mem-2-1", "在加班", MemoryKind::state, "2026-01-02T00:00:00Z", "2026-01-02T01:00:00Z", "chat",
                 MemoryStatus::open, "work"},
  };
}

TEST(MemoryFileText, BytesAreExact) {
  // An empty list stays on one line as [], and no newline follows the closing brace.
  EXPECT_EQ(memory_file_text({}).value(), "{\n  \"version\": 1,\n  \"items\": []\n}");
  // Absent status and state_key are left out entirely, not written as null, so the first item ends
  // at source.
  EXPECT_EQ(memory_file_text(sample_items()).value(),
            "{\n"
            "  \"version\": 1,\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"id\": \"mem-1-0\",\n"
            "      \"text\": \"喜欢\\\"猫\\\"\",\n"
            "      \"kind\": \"preference\",\n"
            "      \"created_at\": \"2026-01-01T00:00:00Z\",\n"
            "      \"updated_at\": \"2026-01-01T00:00:00Z\",\n"
            "      \"source\": \"chat\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"mem-2-1\",\n"
            "      \"text\": \"在加班\",\n"
            "      \"kind\": \"state\",\n"
            "      \"created_at\": \"2026-01-02T00:00:00Z\",\n"
            "      \"updated_at\": \"2026-01-02T01:00:00Z\",\n"
            "      \"source\": \"chat\",\n"
            "      \"status\": \"open\",\n"
            "      \"state_key\": \"work\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // The same field order without spaces or the version wrapper, for a bare list of items.
  EXPECT_EQ(
      write_memory_items_json({sample_items()[1]}).value(),
      R"([{"id":"mem-2-1","text":"在加班","kind":"state","created_at":"2026-01-02T00:00:00Z","updated_at":"2026-01-02T01:00:00Z","source":"chat","status":"open","state_key":"work"}])");
}

TEST(MemoryFileStore, LoadAndSave) {
  TempFolder folder;
  const auto path = memory_file_path(folder.path());
  EXPECT_EQ(path, folder / "tidemote/memory.json");

  // A missing file is a normal first start, not an error.
  auto empty = load_memory_file(path);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->items.empty());
  EXPECT_FALSE(std::filesystem::exists(path));  // nothing written until the first save

  MemoryStore store{path, sample_items()};
  ASSERT_TRUE(save_memory_file(store).has_value());
  auto loaded = load_memory_file(path);
  ASSERT_TRUE(loaded.has_value());
  // Comparing the items shows that nothing is lost on the way to disk and back, including which
  // optional fields were absent.
  EXPECT_EQ(loaded->items, store.items);
  EXPECT_EQ(read_text(path), memory_file_text(store.items).value());

  // An unknown kind is read as unknown and written back as "unknown".
  write_text(
      path,
      R"({"version":1,"items":[{"id":"a","text":"t","kind":"mood","created_at":"c","updated_at":"u","source":"s","status":null}]})");
  auto unknown = load_memory_file(path);
  ASSERT_TRUE(unknown.has_value());
  // A loaded store carries the path it came from, so it can be saved straight back to the same
  // file.
  ASSERT_TRUE(save_memory_file(*unknown).has_value());
  // The word "mood" does not survive this save: only the fact that the kind was unknown is stored.
  EXPECT_NE(read_text(path).find("\"kind\": \"unknown\",\n      \"created_at\""), std::string::npos);
  // The null status was read as absent, so the key disappears from the file.
  EXPECT_EQ(read_text(path).find("status"), std::string::npos);
}

TEST(MemoryFileStore, ErrorsLeaveTheFileAlone) {
  TempFolder folder;
  const auto path = folder / "tidemote/memory.json";
  // An empty error marks the row that must load; the newlines after its closing brace are allowed.
  // A byte order mark is not skipped and fails as the first character. The last row is also
  // missing most item fields, but the invalid byte is reported first, as a read error, because
  // UTF-8 is checked before the JSON is parsed.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"version":2,"items":[]})", "记忆文件版本不受支持: v2（当前 v1）"},
      {R"({"version":1,"items":[{"id":"a","text":"t","kind":"fact","created_at":"c","updated_at":"u","source":"s","status":"done"}]})",
       "记忆文件解析失败: unknown variant `done`, expected `open` or `resolved`"},
      {"{\"version\":1}\n\n", ""},
      {"\xEF\xBB\xBF{\"version\":1}", "记忆文件解析失败: expected value at line 1 column 1"},
      {"{\"version\":1,\"items\":[{\"id\":\"\xC0\"}]}", "读记忆文件失败: stream did not contain valid UTF-8"},
  };
  for (const auto& [text, error] : cases) {
    write_text(path, text);
    auto loaded = load_memory_file(path);
    if (error.empty()) {
      EXPECT_TRUE(loaded.has_value()) << text;
    } else {
      ASSERT_FALSE(loaded.has_value()) << text;
      EXPECT_EQ(loaded.error(), error);
    }
    // Holds for the accepted row too: loading does not rewrite the file in the saved layout, so
    // its trailing newlines remain.
    EXPECT_EQ(read_text(path), text);
  }
  // The folder made next needs this same path, so the file from the last row has to go first.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(load_memory_file(path).error(), "读记忆文件失败: Is a directory");
}

TEST(MemoryFileStore, SaveFailuresNameTheirStep) {
  TempFolder folder;
  write_text(folder / "blocker", "a file where a folder should be");
  // The folder "blocker/tidemote" can't be made below a regular file, so saving stops at its first
  // step on disk.
  EXPECT_EQ(save_memory_file(MemoryStore{folder / "blocker/tidemote/memory.json", {}}).error(),
            "建记忆目录失败: Not a directory");
  // The target is a non-empty folder: the rename fails and the folder stays.
  std::filesystem::create_directories(folder / "t/memory.json/inside");
  EXPECT_EQ(save_memory_file(MemoryStore{folder / "t/memory.json", {}}).error(), "记忆文件改名失败: Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(folder / "t/memory.json/inside"));
  // No temporary file may be left beside the target after the rename has failed.
  EXPECT_FALSE(std::filesystem::exists(folder / "t/memory.json.tmp"));
  // Text that is not UTF-8 cannot be serialised and nothing is written.
  MemoryStore bad{folder / "b/memory.json", {MemoryItem{"x", "\xFF", MemoryKind::fact, "", "", "", {}, {}}}};
  // Comparing the result of rfind at position 0 tests for a prefix; the detail after it is left
  // open.
  EXPECT_EQ(save_memory_file(bad).error().rfind("记忆序列化失败: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(folder / "b/memory.json"));
}

TEST(MemoryIds, ClockAndCounter) {
  // Passing nanoseconds to this time_point compiles only where system_clock ticks at least that
  // finely, as in libstdc++. The value ends in 700 so that an id cut to microseconds would not
  // match.
  base::FixedClock clock(std::chrono::system_clock::time_point(std::chrono::nanoseconds(1767323045123456700)));
  std::atomic<uint64_t> counter{0};
  // An id is "mem-", the nanoseconds since 1970 and the counter's value before it is raised, so a
  // counter starting at 0 gives "-0" and then "-1".
  EXPECT_EQ(new_memory_id(clock, counter), "mem-1767323045123456700-0");
  EXPECT_EQ(new_memory_id(clock, counter), "mem-1767323045123456700-1");
  base::FixedClock before_1970(std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
  // A time before 1970 is written as 0, not as a negative number. The counter runs on from the two
  // ids above, hence the 2.
  EXPECT_EQ(new_memory_id(before_1970, counter), "mem-0-2");

  // The process-wide counter keeps ids made at one instant on many threads apart.
  std::vector<std::string> ids(800);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes it while threads run. The
    // rest is captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      // Each thread fills its own hundred slots, for example thread 7 writes 700 to 799, so no two
      // threads touch the same string and no lock is needed.
      for (int i = 0; i < 100; ++i) ids[static_cast<std::size_t>(t * 100 + i)] = new_memory_id(clock);
    });
  }
  // All threads must finish before the ids are read.
  for (auto& thread : threads) thread.join();
  // The set drops repeats, so any id made twice would leave it smaller than 800.
  std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), ids.size());
}

TEST(CharBigrams, PairsOfCodePoints) {
  EXPECT_TRUE(char_bigrams("").empty());
  // A single character has no neighbour and so gives no pair, just like empty text.
  EXPECT_TRUE(char_bigrams("猫").empty());
  // Three equal characters form two equal pairs, and the set keeps one.
  EXPECT_EQ(char_bigrams("哈哈哈"), (std::set<CharBigram>{{U'哈', U'哈'}}));
  // Case and spaces are kept as they are: the space is paired with both its neighbours.
  EXPECT_EQ(char_bigrams("Ab c"), (std::set<CharBigram>{{U'A', U'b'}, {U'b', U' '}, {U' ', U'c'}}));
  // The whale takes four bytes in UTF-8 and two units in UTF-16, yet must count as one character.
  // Splitting by either unit would give more than these two pairs.
  EXPECT_EQ(char_bigrams("我🐳!"), (std::set<CharBigram>{{U'我', U'🐳'}, {U'🐳', U'!'}}));
}

}  // namespace
}  // namespace tidemote::store
