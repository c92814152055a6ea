/*
 * Switches the autostart entry on and off through set_autostart and reads the resulting desktop
 * file back from a temporary folder. Each test passes its own lookup function in place of the
 * process environment, so the user's real configuration is not touched. Failures are expected back
 * as error values.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "platform/os.h"
#include "support/temp_folder.h"

namespace tidemote::platform {
namespace {

// The home path is captured by value, so the returned lookup does not depend on the argument's
// lifetime. XDG_CONFIG_HOME stays unset, which makes set_autostart fall back to .config below
// HOME.
Environment home_environment(const std::filesystem::path& home) {
  return [home](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return home.string();
    return std::nullopt;
  };
}

TEST(Autostart, EntryWrittenAndRemoved) {
  testing::TempFolder home;
  const auto environment = home_environment(home.path());
  const auto entry = home / ".config/autostart/tidemote.desktop";

  ASSERT_TRUE(set_autostart(environment, "/opt/tidemote/bin/tidemote", true).has_value());
  const std::string text = testing::read_text(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/tidemote/bin/tidemote\"\n"), std::string::npos);
  // The word struct is needed here because the function stat hides the type of the same name.
  struct stat info {};
  ASSERT_EQ(::stat(entry.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // Only the entry itself remains: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1);

  // Writing again replaces it; switching off removes it; off again is fine.
  ASSERT_TRUE(set_autostart(environment, "/usr/bin/tidemote", true).has_value());
  EXPECT_NE(testing::read_text(entry).find("\nExec=\"/usr/bin/tidemote\"\n"), std::string::npos);
  ASSERT_TRUE(set_autostart(environment, "/usr/bin/tidemote", false).has_value());
  EXPECT_FALSE(std::filesystem::exists(entry));
  // With the entry already gone, removal has nothing to do and still counts as success.
  EXPECT_TRUE(set_autostart(environment, "/usr/bin/tidemote", false).has_value());
}

TEST(Autostart, XdgConfigHomeAndQuoting) {
  testing::TempFolder root;
  const auto environment = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "XDG_CONFIG_HOME") return (root / "cfg").string();
    if (name == "HOME") return (root / "home").string();
    return std::nullopt;
  };
  // One character of each kind shows both passes: a quote becomes \" and then \\", a dollar sign
  // becomes \$ and then \\$, and a single backslash becomes two and then four. A percent sign is
  // doubled to %%, since a single one starts a field code in an Exec line.
  ASSERT_TRUE(set_autostart(environment, "/opt/my \"pet\" $x 100%/tide\\mote", true).has_value());
  const std::string text = testing::read_text(root / "cfg/autostart/tidemote.desktop");
  // Quoted, reserved characters escaped, then backslashes doubled as a string value.
  EXPECT_NE(text.find("\nExec=\"/opt/my \\\\\"pet\\\\\" \\\\$x 100%%/tide\\\\\\\\mote\"\n"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(root / "home/.config/autostart"));
}

TEST(Autostart, NoHomeIsAnError) {
  const Environment nothing = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_FALSE(set_autostart(nothing, "/usr/bin/tidemote", true).has_value());
  EXPECT_FALSE(set_autostart(nothing, "/usr/bin/tidemote", false).has_value());
}

TEST(Autostart, UnwritableFolderIsAnError) {
  testing::TempFolder home;
  // A regular file takes the folder's name, so the folder cannot be created even when the test
  // runs as root, which a folder without write permission would not guarantee.
  testing::write_text(home / ".config/autostart", "a file where the folder belongs");
  const auto result = set_autostart(home_environment(home.path()), "/usr/bin/tidemote", true);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("autostart"), std::string::npos);
}

}  // namespace
}  // namespace tidemote::platform
