#pragma once
// The one way tests wait for something another thread does: poll a condition
// until it holds or a bound runs out, and fail with a line naming what was
// awaited instead of hanging the run.
//
//   ASSERT_TRUE(testing::wait_until("the first chat-chunk", [&] { return !chunks().empty(); }));
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace tidemote::testing {

inline constexpr std::chrono::milliseconds default_wait_bound{10000};

template <class Condition>
[[nodiscard]] ::testing::AssertionResult wait_until(const std::string& what, Condition&& condition,
                                                    std::chrono::milliseconds bound = default_wait_bound,
                                                    std::chrono::milliseconds interval = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // One last look, so a condition met during the final sleep still counts.
      if (condition()) break;
      return ::testing::AssertionFailure() << "timed out after " << bound.count() << " ms waiting for " << what;
    }
    std::this_thread::sleep_for(interval);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tidemote::testing
