/*
 * Checks the per-user folders, the random source, the environment reader and the executable path.
 * The folder tests hand in a lookup backed by a map, so the real variables neither affect them nor
 * get changed. The password database test and the three tests after it ask the running system, so
 * they compare properties or two readings, or set a variable of their own.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/os.h"

namespace tidemote::platform {
namespace {

// The lookup owns its map. A missing name gives nullopt but a name set to "" gives an empty
// string, and the tests below need both.
Environment map_environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

constexpr std::string_view id = "com.norvale.tidemote";

TEST(UserFolders, XdgVariablesWin) {
  const auto environment = map_environment(
      {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}, {"TMPDIR", "/scratch"}});
  EXPECT_EQ(config_folder(environment, id).value(), "/cfg/com.norvale.tidemote");
  EXPECT_EQ(data_folder(environment, id).value(), "/data/com.norvale.tidemote");
  EXPECT_EQ(local_data_folder(environment, id).value(), "/data/com.norvale.tidemote");
  EXPECT_EQ(temporary_folder(environment), "/scratch");
  EXPECT_EQ(home_folder(environment).value(), "/home/ann");
}

TEST(UserFolders, HomeDefaults) {
  // Empty and relative XDG values are ignored, as the base-directory rules say.
  for (const char* ignored : {"", "relative/cfg"}) {
    SCOPED_TRACE(ignored);
    const auto environment = map_environment(
        {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", ignored}, {"XDG_DATA_HOME", ignored}, {"TMPDIR", ignored}});
    EXPECT_EQ(config_folder(environment, id).value(), "/home/ann/.config/com.norvale.tidemote");
    EXPECT_EQ(data_folder(environment, id).value(), "/home/ann/.local/share/com.norvale.tidemote");
    EXPECT_EQ(local_data_folder(environment, id).value(), "/home/ann/.local/share/com.norvale.tidemote");
    EXPECT_EQ(temporary_folder(environment), "/tmp");
  }
}

TEST(UserFolders, NeitherVariableNorHomeIsAnError) {
  for (const char* home : {"", "not/absolute"}) {
    SCOPED_TRACE(home);
    const auto environment = map_environment({{"HOME", home}});
    // An unusable HOME is an error here although home_folder alone would go on to the password
    // database.
    EXPECT_FALSE(config_folder(environment, id).has_value());
    EXPECT_FALSE(data_folder(environment, id).has_value());
    EXPECT_FALSE(local_data_folder(environment, id).has_value());
  }
  const auto empty = map_environment({});
  const auto error = config_folder(empty, id);
  ASSERT_FALSE(error.has_value());
  // The error must name the variable that would have settled the folder.
  EXPECT_NE(error.error().find("XDG_CONFIG_HOME"), std::string::npos);
  // Only the XDG variable is enough.
  EXPECT_EQ(data_folder(map_environment({{"XDG_DATA_HOME", "/d"}}), id).value(), "/d/com.norvale.tidemote");
}

TEST(UserFolders, HomeFallsBackToThePasswordDatabase) {
  const auto from_database = home_folder(map_environment({}));
  ASSERT_TRUE(from_database.has_value());
  EXPECT_TRUE(from_database->is_absolute());
  // A HOME that is not text (or not absolute) is passed over for the database's.
  for (const char* unusable : {"/home/\xff\xfe", "/home/\xc0\xaf", "relative", ""}) {
    // The database's path differs between machines, so it is compared with the first reading.
    // Neither byte sequence is valid UTF-8: 0xff never occurs in it, and 0xc0 0xaf is an overlong
    // form of "/".
    EXPECT_EQ(home_folder(map_environment({{"HOME", unusable}})), from_database) << unusable;
  }
  EXPECT_EQ(home_folder(map_environment({{"HOME", "/home/潮粒"}})).value(), "/home/潮粒");
  EXPECT_FALSE(config_folder(map_environment({{"HOME", "/home/\xff"}}), id).has_value());
}

TEST(SystemRandom, FillsLargeBuffers) {
  std::vector<unsigned char> first(4096);
  std::vector<unsigned char> second(4096);
  ASSERT_TRUE(system_random()(first).has_value());
  ASSERT_TRUE(system_random()(second).has_value());
  // Both buffers start as zeros, so a source that reported success without writing would leave
  // them equal and fail here.
  EXPECT_NE(first, second);
}

TEST(ProcessEnvironment, ReadsTheRealEnvironment) {
  ::setenv("TIDEMOTE_TEST_VARIABLE", "값 value", 1);
  EXPECT_EQ(process_environment()("TIDEMOTE_TEST_VARIABLE"), "값 value");
  ::unsetenv("TIDEMOTE_TEST_VARIABLE");
  // An unset variable must read as nullopt, not as an empty string.
  EXPECT_EQ(process_environment()("TIDEMOTE_TEST_VARIABLE"), std::nullopt);
}

TEST(CurrentExecutable, IsThisTestBinary) {
  const auto executable = current_executable();
  EXPECT_TRUE(executable.is_absolute());
  EXPECT_TRUE(std::filesystem::exists(executable));
}

}  // namespace
}  // namespace tidemote::platform
