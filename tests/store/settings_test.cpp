/*
 * Pins down the settings record's rules through its JSON text, its normalisation, its quiet times
 * and its file on disk. Text is parsed strictly on types and leniently on absent or unknown
 * fields, then normalised when it comes from a file, so a stored record can differ from the bytes
 * it was read from. The file tests build on that path: a plain read reports missing and damaged
 * apart, a load turns damage into defaults, and opening at start also moves the damaged file aside
 * and says whether writing back is allowed. Each file test works in its own temporary folder.
 */
#include "store/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include "support/reading_case.h"

#include <functional>
#include <sstream>

#include "store/file_text.h"
#include "support/temp_folder.h"

namespace tidemote::store {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// Compared byte for byte, so field order, the two-space indent and the absence of a newline after
// the closing brace all count. A new or moved field has to be changed here as well.
constexpr const char* default_file =
    "{\n"
    "  \"schema_version\": 1,\n"
    "  \"first_run_done\": false,\n"
    "  \"age_confirmed\": false,\n"
    "  \"is_adult\": false,\n"
    "  \"minor_mode\": false,\n"
    "  \"stats_opt_in\": false,\n"
    "  \"autostart\": true,\n"
    "  \"quiet_hours_enabled\": true,\n"
    "  \"quiet_start\": \"22:00\",\n"
    "  \"quiet_end\": \"08:00\",\n"
    "  \"greetings_enabled\": true,\n"
    "  \"nickname\": \"主人\",\n"
    "  \"pet_size\": 200,\n"
    "  \"ocean_sound\": false,\n"
    "  \"soul\": \"\",\n"
    "  \"soul_preset\": \"tidemote\",\n"
    "  \"workspace_root\": \"\",\n"
    "  \"settings_updated_at\": \"\"\n"
    "}";

TEST(Settings, FileBytesAreExact) {
  EXPECT_EQ(settings_file_text(settings_default()).value(), default_file);
  Settings settings;
  settings.soul = "说\"话\"\\\n\x01 🐳";
  const std::string text = settings_file_text(settings).value();
  EXPECT_NE(text.find(R"("soul": "说\"话\"\\\n\u0001 🐳",)"), std::string::npos) << text;
  // Forty bytes reach just into the word false, enough to prove the compact form and the
  // declaration order. Keys sorted by name would start with age_confirmed instead.
  EXPECT_EQ(settings_to_json(settings_default()).dump().substr(0, 40), R"({"schema_version":1,"first_run_done":fal)");
}

TEST(Settings, ReadingRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: read
    // Rows that expect an error leave this empty. Calling an empty std::function throws, so a row
    // that expects a successful read has to supply a check.
    std::function<bool(const Settings&)> check;
  };
  const auto is_default = [](const Settings& s) { return s == settings_default(); };
  // Absent fields take their defaults, unknown ones are skipped, and names are case-sensitive, so
  // "Autostart" leaves autostart true. An array fills fields by position: [1,true] sets
  // schema_version and first_run_done and nothing else. The record has 18 fields, so a nineteenth
  // element is an error. 4294967296 is one past the largest u32, and 200.0 is refused although its
  // value is whole. In "{} {}" the second brace pair starts at column 4.
  const Case cases[] = {
      {"{}", "", is_default},
      {" \n{}\t\r\n", "", is_default},
      {R"({"pet_size":280,"nickname":"小明","mystery":[1,{"a":2}]})", "",
       [](const Settings& s) { return s.pet_size == 280 && s.nickname == "小明" && s.autostart; }},
      {R"({"autostart":false,"autostart":true})", "duplicate field `autostart`", nullptr},
      {R"({"Autostart":false})", "", is_default},
      {R"({"pet_size":200.0})", "invalid type: floating point `200.0`, expected u32", nullptr},
      {R"({"pet_size":-1})", "invalid value: integer `-1`, expected u32", nullptr},
      {R"({"pet_size":4294967296})", "invalid value: integer `4294967296`, expected u32", nullptr},
      {R"({"nickname":null})", "invalid type: null, expected a string", nullptr},
      {R"({"autostart":"yes"})", "invalid type: string \"yes\", expected a boolean", nullptr},
      {R"([1,true])", "", [](const Settings& s) { return s.first_run_done && s.nickname == "主人"; }},
      {"[1,false,false,false,false,false,true,true,\"22:00\",\"08:00\",true,\"主人\",200,false,\"\",\"tidemote\",\"\","
       "\"\",0]",
       "invalid length 19, expected fewer elements in array", nullptr},
      {"42", "invalid type: integer `42`, expected struct Settings", nullptr},
      {"{} {}", "trailing characters at line 1 column 4", nullptr},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1", nullptr},
  };
  for (const Case& c : cases) {
    auto read = store::read_settings_json(c.text);
    testing::expect_reading(read, c.text, c.error, [&](const auto& value) { EXPECT_TRUE(c.check(value)) << c.text; });
  }
}

// Every row changes a default record, normalises it and checks the outcome. Bad values are
// replaced by the default and not by the nearest good value, while acceptable ones keep their
// exact spelling: "7:5" is not padded and " 阿明 " is not trimmed.
TEST(Settings, NormalisationTable) {
  struct Case {
    std::function<void(Settings&)> change;
    std::function<bool(const Settings&)> expect;
    const char* what;
  };
  // minor_mode is computed, not read: it ends up true when the age is confirmed and is_adult is
  // false. Setting only minor_mode therefore gives false again, and confirming the age with
  // is_adult set gives false too.
  const Case cases[] = {
      {[](Settings& s) { s.nickname = "   "; }, [](const Settings& s) { return s.nickname == "主人"; },
       "blank nickname"},
      {[](Settings& s) { s.nickname = "\u3000\t"; }, [](const Settings& s) { return s.nickname == "主人"; },
       "Unicode-blank nickname"},
      {[](Settings& s) { s.nickname = " 阿明 "; }, [](const Settings& s) { return s.nickname == " 阿明 "; },
       "kept untrimmed"},
      {[](Settings& s) { s.quiet_start = "7:5"; }, [](const Settings& s) { return s.quiet_start == "7:5"; }, "7:5"},
      {[](Settings& s) { s.quiet_start = "24:00"; }, [](const Settings& s) { return s.quiet_start == "22:00"; },
       "24:00"},
      {[](Settings& s) { s.quiet_end = "8"; }, [](const Settings& s) { return s.quiet_end == "08:00"; }, "no colon"},
      {[](Settings& s) { s.soul_preset = "Gentle"; }, [](const Settings& s) { return s.soul_preset == "tidemote"; },
       "preset case"},
      {[](Settings& s) { s.soul_preset = "calm"; }, [](const Settings& s) { return s.soul_preset == "calm"; }, "calm"},
      {[](Settings& s) { s.pet_size = 150; }, [](const Settings& s) { return s.pet_size == 200; }, "size 150"},
      {[](Settings& s) { s.pet_size = 160; }, [](const Settings& s) { return s.pet_size == 160; }, "size 160"},
      {[](Settings& s) { s.age_confirmed = true; }, [](const Settings& s) { return s.minor_mode; }, "minor derived"},
      {[](Settings& s) { s.minor_mode = true; }, [](const Settings& s) { return !s.minor_mode; }, "minor not taken"},
      {[](Settings& s) {
         s.age_confirmed = true;
         s.is_adult = true;
       },
       [](const Settings& s) { return !s.minor_mode; }, "adult"},
      {[](Settings& s) {
         // None of these four has a repair rule, so even an unfamiliar schema version, a relative
         // workspace path and a stamp that is no time come through as given.
         s.schema_version = 9;
         s.soul = " x ";
         s.workspace_root = "rel";
         s.settings_updated_at = "t";
       },
       [](const Settings& s) {
         return s.schema_version == 9 && s.soul == " x " && s.workspace_root == "rel" && s.settings_updated_at == "t";
       },
       "untouched fields"},
  };
  for (const Case& c : cases) {
    Settings settings;
    c.change(settings);
    normalize_settings(settings);
    EXPECT_TRUE(c.expect(settings)) << c.what;
  }
}

// Each side of the single colon is a number with at most one leading plus and any padding zeros,
// so "0007:0005" is 7:05. Spaces, a minus, a second colon or a side without digits give no time,
// and so does a number too large to be an hour.
TEST(Settings, QuietTimes) {
  struct Case {
    const char* text;
    std::optional<QuietTime> expected;
  };
  const Case cases[] = {
      {"22:00", QuietTime{22, 0}},
      {"7:5", QuietTime{7, 5}},
      {"+7:+05", QuietTime{7, 5}},
      {"23:59", QuietTime{23, 59}},
      {"24:00", std::nullopt},
      {"07:60", std::nullopt},
      {" 7:00", std::nullopt},
      {"7:00 ", std::nullopt},
      {"7", std::nullopt},
      {"7:", std::nullopt},
      {":30", std::nullopt},
      {"+:30", std::nullopt},
      {"-1:30", std::nullopt},
      {"7:30:00", std::nullopt},
      {"++7:30", std::nullopt},
      {"99999999999:0", std::nullopt},
      {"0007:0005", QuietTime{7, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_quiet_time(c.text), c.expected) << c.text;

  Settings settings;
  // Each end falls back by itself: a bad start becomes 22:00 while the good end 6:30 stays, and
  // below an empty end becomes 8:00 beside the kept 1:15. The record is not normalised first, so
  // quiet_window has to cope with raw text.
  settings.quiet_start = "bad";
  settings.quiet_end = "6:30";
  EXPECT_EQ(quiet_window(settings), (QuietWindow{{22, 0}, {6, 30}}));
  settings.quiet_start = "1:15";
  settings.quiet_end = "";
  EXPECT_EQ(quiet_window(settings), (QuietWindow{{1, 15}, {8, 0}}));
}

TEST(SettingsFile, SavesAndLoadsTheSameRecord) {
  TempFolder folder;
  // The test never creates conf or app, so saving has to make the parent folders, and their mode
  // is checked below.
  const auto path = folder / "conf/app/settings.json";
  Settings settings;
  settings.nickname = "鲸鱼迷";
  settings.pet_size = 280;
  // Survives the round trip only because normalising on load keeps an unpadded time as it was
  // written.
  settings.quiet_start = "7:5";
  ASSERT_TRUE(save_settings_file(settings, path).has_value());
  EXPECT_EQ(load_settings_file(path), settings);
  EXPECT_EQ(read_text(path), settings_file_text(settings).value());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries. What remains must be read and
  // write for the owner alone, and for the folder the owner's full access alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(folder / "conf/app/settings.json.tmp"));
}

// Callers need the two failures apart because a missing file is an ordinary first start, while a
// damaged one holds something the user may want back.
TEST(SettingsFile, ReadingTellsMissingFromDamaged) {
  TempFolder folder;
  auto missing = read_settings_file(folder / "settings.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().missing);

  // Valid JSON with unacceptable values is not damage: the read succeeds and the values are
  // normalised on the way.
  write_text(folder / "settings.json", R"({"pet_size": 150, "nickname": "  "})");
  auto normalised = read_settings_file(folder / "settings.json");
  ASSERT_TRUE(normalised.has_value());
  EXPECT_EQ(normalised->pet_size, 200u);
  EXPECT_EQ(normalised->nickname, "主人");

  // The byte 0xFF cannot occur in UTF-8, so that file is refused for its encoding. In "not json"
  // the n begins like null and the o at column 2 breaks the word.
  const std::pair<std::string, std::string> damaged[] = {
      {"{\"autostart\": false, \"autostart\": false}", "duplicate field `autostart`"},
      {"{\"nickname\": \"\xFF\"}", "stream did not contain valid UTF-8"},
      {"not json", "expected ident at line 1 column 2"},
  };
  for (const auto& [text, message] : damaged) {
    write_text(folder / "settings.json", text);
    auto read = read_settings_file(folder / "settings.json");
    ASSERT_FALSE(read.has_value());
    EXPECT_FALSE(read.error().missing);
    EXPECT_EQ(read.error().message, message);
    // Unlike read_settings_file, this call has no error to return, so the damage shows only as a
    // default record.
    EXPECT_EQ(load_settings_file(folder / "settings.json"), settings_default());
  }
  // What is not a modest regular file is damaged too, found without blocking on a
  // FIFO or reading a device or a huge file into memory.
  const auto make_fifo = [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
  // The link itself is not what gets judged: its target is a device, which would deliver zero
  // bytes without end.
  const auto link_to_zero = [](const std::filesystem::path& path) {
    std::filesystem::create_symlink("/dev/zero", path);
  };
  // One byte over the limit is enough to be refused: 16777216 + 1 gives the 16777217 in the
  // message. resize_file grows the file without the test having to hold that much text in memory.
  const auto make_huge = [](const std::filesystem::path& path) {
    write_text(path, "{}");
    std::filesystem::resize_file(path, store_file_size_limit + 1);
  };
  const std::pair<std::function<void(const std::filesystem::path&)>, std::string> not_a_store[] = {
      {make_fifo, "not a regular file"},
      {link_to_zero, "not a regular file"},
      {make_huge, "file too large (16777217 bytes, at most 16777216)"},
  };
  for (const auto& [make, message] : not_a_store) {
    // mkfifo and create_symlink both fail on an existing path, and writing the huge file while the
    // link is still there would go through it to the device.
    std::filesystem::remove(folder / "settings.json");
    make(folder / "settings.json");
    auto read = read_settings_file(folder / "settings.json");
    ASSERT_FALSE(read.has_value()) << message;
    EXPECT_FALSE(read.error().missing);
    EXPECT_EQ(read.error().message, message);
  }
  // A link to a store file elsewhere is read through.
  std::filesystem::remove(folder / "settings.json");
  // The relative link target below is resolved from the link's own folder, so it leads to this
  // file.
  write_text(folder / "dotfiles/settings.json", R"({"nickname": "小鲸"})");
  std::filesystem::create_symlink("dotfiles/settings.json", folder / "settings.json");
  EXPECT_EQ(read_settings_file(folder / "settings.json").value().nickname, "小鲸");

  // A folder where the file should be is not "missing" either.
  std::filesystem::remove(folder / "settings.json");
  std::filesystem::create_directory(folder / "settings.json");
  EXPECT_FALSE(read_settings_file(folder / "settings.json").error().missing);
}

TEST(SettingsFile, DamagedFileIsSetAsideAtStart) {
  TempFolder folder;
  const auto path = folder / "settings.json";
  // The offset is in seconds and moves 08:10:12 UTC to 16:10:12 local time, which gives the digits
  // 161012 at the end of the backup name.
  base::FixedClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1767600612)), 8 * 3600);
  std::ostringstream errors;

  // Missing: defaults, no line.
  auto fresh = open_settings_at_start(path, clock, errors);
  EXPECT_EQ(fresh.settings, settings_default());
  EXPECT_TRUE(fresh.may_write_back);
  EXPECT_EQ(errors.str(), "");

  // Only pet_size is wrong here, yet the whole record falls back to defaults; the good nickname
  // survives only in the backup.
  const std::string damaged = "{\"nickname\": \"我写的\", \"pet_size\": 200.0}";
  write_text(path, damaged);
  auto opened = open_settings_at_start(path, clock, errors);
  EXPECT_EQ(opened.settings, settings_default());
  EXPECT_TRUE(opened.may_write_back);
  const auto backup = folder / "settings.json.corrupt-20260105161012";
  // The file is moved, not copied, which leaves the path free for a new file and makes
  // may_write_back true.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(read_text(backup), damaged);
  EXPECT_EQ(errors.str(), "[tidemote] 读取设置失败 (invalid type: floating point `200.0`, expected u32)，已备份到 " +
                              backup.string() + "，用默认设置启动\n");

  // A second damaged start in the same second keeps the first backup.
  write_text(path, "garbage");
  open_settings_at_start(path, clock, errors);
  EXPECT_EQ(read_text(backup), damaged);
  // The clock stands still, so both backups want the same name and the later one gets a numbered
  // suffix.
  EXPECT_EQ(read_text(backup.string() + "-2"), "garbage");

  // A FIFO in its place does not hold start-up: it is set aside like any damaged file.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The stream still holds the lines of the two earlier damaged starts.
  errors.str("");
  auto fifo = open_settings_at_start(path, clock, errors);
  EXPECT_EQ(fifo.settings, settings_default());
  EXPECT_TRUE(fifo.may_write_back);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_NE(errors.str().find("读取设置失败 (not a regular file)，已备份到 "), std::string::npos) << errors.str();

  // When the damaged file cannot be moved aside, setup is told not to write over it.
  write_text(folder / "blocker", "");
  errors.str("");
  // A regular file stands where the folder should be, so both the read and the move fail with the
  // same system error. It counts as damage and not as a missing file, hence the line and the
  // refusal to write back.
  auto stuck = open_settings_at_start(folder / "blocker/settings.json", clock, errors);
  EXPECT_FALSE(stuck.may_write_back);
  EXPECT_EQ(stuck.settings, settings_default());
  EXPECT_EQ(errors.str(),
            "[tidemote] 读取设置失败 (Not a directory)，备份失败 (Not a directory)，本次用默认设置且不覆盖原文件\n");
}

}  // namespace
}  // namespace tidemote::store
