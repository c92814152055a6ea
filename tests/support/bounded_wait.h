#pragma once
// Waiting for something another thread does, never longer than a bound.
#include <chrono>
#include <functional>
#include <thread>

namespace tidemote::testing {

// Polls `done` until it holds or `limit` has passed; whether it held.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tidemote::testing

// Fails the test with `what` when `condition` does not come true within `limit`.
#define WAIT_UNTIL(condition, limit, what)                                                          \
  ASSERT_TRUE(::tidemote::testing::wait_until([&] { return static_cast<bool>(condition); }, limit)) \
      << "gave up waiting after " << std::chrono::milliseconds(limit).count() << " ms: " << what
