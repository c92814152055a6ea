/*
 * Checks that a lock-protected value refuses use after its holder fails, and that nested locks are
 * taken only in permitted orders. Locking yields either a holder, dereferenced twice to reach the
 * value, or an error text. Releasing happens in the holder's destructor, so each test's scopes
 * decide when and how a lock is given back.
 */
#include "app/guarded.h"

#include <gtest/gtest.h>

#include <thread>

namespace tidemote::app {
namespace {

TEST(Guarded, AHolderFailingOnAnotherThreadPoisonsTheLockForGood) {
  Guarded<int> value(LockRank::standalone, 1);
  std::thread failing([&] {
    try {
      // Declared inside the try, so unwinding destroys it before the catch runs: a release with an
      // exception in flight.
      auto held = value.lock();
      **held = 2;
      throw std::runtime_error("task failed inside");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();
  // The second attempt shows that a refused lock does not clear the poison.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto again = value.lock();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
  }
  EXPECT_TRUE(value.is_poisoned());
}

TEST(Guarded, NormalReleaseAndCaughtErrorsInsideDoNotPoison) {
  Guarded<int> value(LockRank::standalone, 1);
  {
    // Outlives the inner try, so its release comes after the exception is handled.
    auto held = value.lock();
    try {
      throw std::runtime_error("handled within");
    } catch (const std::runtime_error&) {
    }
    **held = 5;
  }
  auto again = value.lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(**again, 5);
}

TEST(LockOrder, OnlyTheFixedNestingsAreAllowed) {
  struct Case {
    LockRank outer, inner;
    bool allowed;
  };
  // Direction matters: memory > relay passes, relay > memory does not.
  const Case cases[] = {
      {LockRank::memory, LockRank::relay, true},
      {LockRank::memory, LockRank::sync_status, true},
      {LockRank::sync_status, LockRank::relay, true},
      {LockRank::sync_run, LockRank::memory, true},
      {LockRank::sync_run, LockRank::standalone, true},
      {LockRank::relay, LockRank::memory, false},
      {LockRank::relay, LockRank::sync_status, false},
      {LockRank::sync_status, LockRank::memory, false},
      {LockRank::standalone, LockRank::relay, false},
      {LockRank::memory, LockRank::standalone, false},
      {LockRank::sync_run, LockRank::sync_run, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lock_order::is_allowed(c.outer, c.inner), c.allowed)
        << static_cast<int>(c.outer) << " > " << static_cast<int>(c.inner);
  }
}

TEST(LockOrderDeathTest, ReverseNestingIsCaught) {
  Guarded<int> memory(LockRank::memory, 0);
  Guarded<int> relay(LockRank::relay, 0);
  {
    auto outer = memory.lock();
    auto inner = relay.lock();  // allowed order
  }
  // Runs in a child process, which must die with this text on standard error.
  EXPECT_DEATH(
      {
        auto outer = relay.lock();
        auto inner = memory.lock();
      },
      "fixed nesting order");
}

}  // namespace
}  // namespace tidemote::app
