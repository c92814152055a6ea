#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/os.h"

namespace tidemote::platform {
namespace {

// A name of the test's own, so that a running program or a parallel test is not disturbed.
std::string unique_identifier() {
  return "com.norvale.tidemote.test." + std::to_string(::getpid()) + "." +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

Environment runtime_environment(const std::string& runtime) {
  return [runtime](const std::string& name) -> std::optional<std::string> {
    if (name == "XDG_RUNTIME_DIR") return runtime;
    return std::nullopt;
  };
}

bool wait_for(const std::atomic<int>& value, int expected) {
  for (int i = 0; i < 500 && value.load() != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return value.load() == expected;
}

TEST(SingleInstance, SecondAcquireKnocksOnTheFirst) {
  const std::string identifier = unique_identifier();
  const auto environment = runtime_environment("/run/user/test-a");
  std::atomic<int> knocks = 0;
  auto first = acquire_single_instance(environment, identifier, [&] { ++knocks; });
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_NE(*first, nullptr);

  auto second = acquire_single_instance(environment, identifier, [] {});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, nullptr);
  // The acknowledgement comes after the callback has run.
  EXPECT_EQ(knocks.load(), 1);

  auto third = acquire_single_instance(environment, identifier, [] {});
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(*third, nullptr);
  EXPECT_EQ(knocks.load(), 2);
}

TEST(SingleInstance, ReleasedGuardCanBeTakenAgain) {
  const std::string identifier = unique_identifier();
  const auto environment = runtime_environment("/run/user/test-b");
  {
    auto first = acquire_single_instance(environment, identifier, [] {});
    ASSERT_TRUE(first.has_value());
    ASSERT_NE(*first, nullptr);
  }
  std::atomic<int> knocks = 0;
  auto again = acquire_single_instance(environment, identifier, [&] { ++knocks; });
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_NE(*again, nullptr);
}

TEST(SingleInstance, SeparateRuntimeFoldersAreSeparateGuards) {
  const std::string identifier = unique_identifier();
  auto first = acquire_single_instance(runtime_environment("/run/user/one"), identifier, [] {});
  auto other = acquire_single_instance(runtime_environment("/run/user/two"), identifier, [] {});
  ASSERT_TRUE(first.has_value() && other.has_value());
  EXPECT_NE(*first, nullptr);
  EXPECT_NE(*other, nullptr);
}

TEST(SingleInstance, AnotherProcessKnocksAndIsAcknowledged) {
  const std::string identifier = unique_identifier();
  const auto environment = runtime_environment("/run/user/test-c");
  std::atomic<int> knocks = 0;
  auto first = acquire_single_instance(environment, identifier, [&] { ++knocks; });
  ASSERT_TRUE(first.has_value() && *first != nullptr);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto second = acquire_single_instance(environment, identifier, [] {});
    ::_exit(second.has_value() && *second == nullptr ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(wait_for(knocks, 1));
}

}  // namespace
}  // namespace tidemote::platform
