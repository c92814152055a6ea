/*
 * Checks both outcomes of wait_until: success once another thread sets a flag, and failure with
 * its exact message when the condition stays false.
 */
#include "support/bounded_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tidemote::testing {
namespace {

using std::chrono::milliseconds;

TEST(BoundedWait, ReturnsOnceAnotherThreadMeetsTheCondition) {
  std::atomic<bool> done = false;
  std::thread worker([&] {
    std::this_thread::sleep_for(milliseconds(20));
    done = true;
  });
  EXPECT_TRUE(wait_until("the worker", [&] { return done.load(); }));
  worker.join();
}

TEST(BoundedWait, FailsWithALineNamingWhatWasAwaitedWhenTheBoundRunsOut) {
  const auto start = std::chrono::steady_clock::now();
  const auto result = wait_until(
      "a reply that never comes", [] { return false; }, milliseconds(30));
  EXPECT_FALSE(result);
  EXPECT_STREQ(result.message(), "timed out after 30 ms waiting for a reply that never comes");
  // The lower bound shows that the wait used its whole 30 ms before failing; no upper bound is
  // set, since a loaded machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(30));
}

}  // namespace
}  // namespace tidemote::testing
