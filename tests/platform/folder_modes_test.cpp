// What the program creates has the modes it asks for, whatever the user's umask:
// with umask 000 another local user could otherwise write into the autostart
// folder, the data folder or the workspace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/audit_log.h"
#include "base/clock.h"
#include "platform/os.h"
#include "platform/private_folder.h"
#include "store/atomic_file.h"
#include "support/temp_folder.h"
#include "workspace/workspace_folder.h"

namespace tidemote::platform {
namespace {

// lstat describes the name itself, so a link in place of a folder would show its own mode. The
// mask 07777 keeps the setuid, setgid and sticky bits in the comparison. If lstat fails, the
// zeroed struct yields mode 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Holds a umask for the length of a scope. The umask belongs to the whole process, so without the
// restore in the destructor it would leak into later cases and tests.
class Umask {
 public:
  // ::umask sets the new mask and returns the old one, so a single call does both.
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(FolderModes, CreatedFoldersAndFilesDoNotDependOnTheUmask) {
  struct Case {
    std::string name;
    // Returns void because the ASSERT macros leave the lambda with a plain return. Such a failure
    // ends the lambda alone, and the modes are still compared afterwards.
    std::function<void(const std::filesystem::path& root)> create;
    std::map<std::string, mode_t> modes;  // path under the root -> its mode
  };
  const auto home_of = [](const std::filesystem::path& root) -> Environment {
    return [root](const std::string& name) -> std::optional<std::string> {
      if (name == "HOME") return (root / "home").string();
      return std::nullopt;
    };
  };
  const base::FixedClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1767323045))};
  // The two picked cases show that a trailing slash or dot does not shift the private mode to the
  // wrong level: picked gets 0700, while its parent home stays 0755.
  const std::vector<Case> cases = {
      {"private folders",
       [](const auto& root) { ASSERT_TRUE(create_private_folders(root / "a/b").has_value()); },
       {{"a", 0700}, {"a/b", 0700}}},
      {"store file",
       [](const auto& root) {
         ASSERT_TRUE(store::write_file_atomically(root / "s/t/settings.json", "{}").has_value());
       },
       {{"s", 0700}, {"s/t", 0700}, {"s/t/settings.json", 0600}}},
      {"autostart entry",
       [&](const auto& root) { ASSERT_TRUE(set_autostart(home_of(root), "/usr/bin/tidemote", true).has_value()); },
       {{"home/.config", 0755}, {"home/.config/autostart", 0755}, {"home/.config/autostart/tidemote.desktop", 0644}}},
      {"workspace",
       [&](const auto& root) { (void)workspace::settle_workspace_root("", home_of(root)); },
       {{"home/Documents", 0755}, {"home/Documents/潮粒工作区", 0700}}},
      {"workspace stored with a trailing slash",
       [&](const auto& root) {
         (void)workspace::settle_workspace_root((root / "home/picked/").string(), home_of(root));
       },
       {{"home", 0755}, {"home/picked", 0700}}},
      {"workspace stored ending in a dot",
       [&](const auto& root) {
         (void)workspace::settle_workspace_root((root / "home/picked/.").string(), home_of(root));
       },
       {{"home", 0755}, {"home/picked", 0700}}},
      {"audit log",
       [&](const auto& root) { ASSERT_TRUE(base::append_log_line(root / "d/e/audit.log", "T", "m", clock)); },
       {{"d", 0700}, {"d/e", 0700}, {"d/e/audit.log", 0600}}},
  };
  // The two masks catch opposite mistakes. Under 0000 a missing restriction shows as extra bits;
  // under 0077 a folder asked for as 0755 would come out as 0700 if its mode were left to mkdir.
  for (const mode_t mask : {mode_t{0000}, mode_t{0077}}) {
    for (const auto& c : cases) {
      // The mask is printed in decimal, so 0077 appears as 63.
      SCOPED_TRACE(c.name + " under umask " + std::to_string(mask));
      testing::TempFolder root;
      {
        // Covers the creation alone: the temporary folder is made before it, and the old mask is
        // back before the modes are read.
        Umask umask(mask);
        c.create(root.path());
      }
      for (const auto& [path, mode] : c.modes) EXPECT_EQ(mode_of(root / path), mode) << path;
    }
  }
}

}  // namespace
}  // namespace tidemote::platform
