/*
 * Checks that one data folder and identifier admit a single running instance, and that a later
 * launch knocks on the first one instead of starting. acquire_single_instance has three outcomes:
 * an error, a guard for the first instance, or a successful result holding a null pointer when
 * another instance has the place. The tests count knocks through the first instance's callback.
 * They cover repeated launches, release, launches from different environments, and a second
 * process.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "app/app_folders.h"
#include "platform/os.h"
#include "support/bounded_wait.h"
#include "support/temp_folder.h"

namespace tidemote::platform {
namespace {

// A name of the test's own, so that a running program or a parallel test is not disturbed.
std::string unique_identifier() {
  // The process id separates parallel test processes, and the steady clock's count separates calls
  // within one process.
  return "com.norvale.tidemote.test." + std::to_string(::getpid()) + "." +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

using Variables = std::map<std::string, std::string>;

// The map is moved into the returned function, which therefore owns its variables and can outlive
// the caller's copy.
Environment environment_of(Variables variables) {
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// Goes through the program's own folder lookup, so the cases below compare what two launches would
// really use. The notes it writes are dropped.
std::filesystem::path data_folder_of(const Variables& variables) {
  std::ostringstream notes;
  return app::resolve_app_folders(environment_of(variables), notes).data;
}

::testing::AssertionResult wait_for(const std::atomic<int>& value, int expected) {
  return tidemote::testing::wait_until(std::to_string(expected) + " knock(s)",
                                       [&] { return value.load() == expected; });
}

TEST(SingleInstance, SecondAcquireKnocksOnTheFirst) {
  const std::string identifier = unique_identifier();
  const testing::TempFolder home;
  const auto data_folder = home.path();
  // Atomic so that the callback may run on another thread. It is declared before the guard and so
  // destroyed after it, which keeps the reference in the callback valid for as long as the guard
  // lives.
  std::atomic<int> knocks = 0;
  auto first = acquire_single_instance(data_folder, identifier, [&] { ++knocks; });
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_NE(*first, nullptr);

  auto second = acquire_single_instance(data_folder, identifier, [] {});
  ASSERT_TRUE(second.has_value()) << second.error();
  // Success with a null pointer: nothing went wrong, but the place is taken.
  EXPECT_EQ(*second, nullptr);
  // The acknowledgement comes after the callback has run.
  EXPECT_EQ(knocks.load(), 1);

  auto third = acquire_single_instance(data_folder, identifier, [] {});
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(*third, nullptr);
  EXPECT_EQ(knocks.load(), 2);
}

TEST(SingleInstance, ReleasedGuardCanBeTakenAgain) {
  const std::string identifier = unique_identifier();
  const testing::TempFolder home;
  const auto data_folder = home.path();
  {
    // The guard lives in this block alone; its destructor has to give the place back before the
    // second attempt.
    auto first = acquire_single_instance(data_folder, identifier, [] {});
    ASSERT_TRUE(first.has_value());
    ASSERT_NE(*first, nullptr);
  }
  std::atomic<int> knocks = 0;
  auto again = acquire_single_instance(data_folder, identifier, [&] { ++knocks; });
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_NE(*again, nullptr);
}

// How a launch is started (su, ssh -X, cron, a systemd unit) changes its session
// variables but not whose stores it writes: launches on one data folder are one
// instance, whatever their runtime folder; other data folders are other instances.
TEST(SingleInstance, OneInstancePerDataFolderWhateverTheSession) {
  const testing::TempFolder root;
  const std::string home = (root / "home").string();
  const std::string other_home = (root / "other").string();
  std::filesystem::create_directories(root / "home/.local/share");
  // Gives the same home a second spelling, so comparing path texts would take the two launches for
  // different instances.
  std::filesystem::create_directory_symlink(root / "home", root / "home-link");
  struct Case {
    std::string name;
    Variables first;
    Variables second;
    bool one_instance;
  };
  const std::vector<Case> cases = {
      {"runtime folder set, then unset", {{"HOME", home}, {"XDG_RUNTIME_DIR", "/run/user/7"}}, {{"HOME", home}}, true},
      {"two runtime folders",
       {{"HOME", home}, {"XDG_RUNTIME_DIR", "/run/user/7"}},
       {{"HOME", home}, {"XDG_RUNTIME_DIR", "/tmp/elsewhere"}},
       true},
      {"data folder named outright", {{"HOME", home}}, {{"XDG_DATA_HOME", home + "/.local/share"}}, true},
      {"home reached through a link", {{"HOME", home}}, {{"HOME", (root / "home-link").string()}}, true},
      {"another home",
       {{"HOME", home}, {"XDG_RUNTIME_DIR", "/run/user/7"}},
       {{"HOME", other_home}, {"XDG_RUNTIME_DIR", "/run/user/7"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new identifier for each case keeps the cases apart, so the knock count belongs to this
    // pair of launches.
    const std::string identifier = unique_identifier();
    std::atomic<int> knocks = 0;
    auto first = acquire_single_instance(data_folder_of(c.first), identifier, [&] { ++knocks; });
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_NE(*first, nullptr);
    auto second = acquire_single_instance(data_folder_of(c.second), identifier, [] {});
    ASSERT_TRUE(second.has_value()) << second.error();
    // Both sides are checked: for one instance the second result is null and the first hears one
    // knock; for two, the second gets its own guard and the first hears nothing.
    EXPECT_EQ(*second == nullptr, c.one_instance);
    EXPECT_EQ(knocks.load(), c.one_instance ? 1 : 0);
  }
}

TEST(SingleInstance, AnotherProcessKnocksAndIsAcknowledged) {
  const std::string identifier = unique_identifier();
  const testing::TempFolder home;
  const auto data_folder = home.path();
  std::atomic<int> knocks = 0;
  auto first = acquire_single_instance(data_folder, identifier, [&] { ++knocks; });
  ASSERT_TRUE(first.has_value() && *first != nullptr);

  // The child gets a copy of the parent's memory, including the counter and the guard. A change to
  // its copy of knocks would not show in the parent, so the count checked at the end comes from
  // the parent's own callback.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports through its exit status: 0 if the place was taken, 3 otherwise. It leaves
    // with _exit, which runs no destructors, so its inherited copy of the first guard is not
    // released, and the rest of the test run is not repeated in the child.
    auto second = acquire_single_instance(data_folder, identifier, [] {});
    ::_exit(second.has_value() && *second == nullptr ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has meaning only if the child ended by itself and was not killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(wait_for(knocks, 1));
}

}  // namespace
}  // namespace tidemote::platform
