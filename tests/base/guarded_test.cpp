/*
 * Exercises a value that is reached only through its lock, and the fixed order in which locks of
 * different ranks may nest. The first two tests look at what a holder leaves behind: an exception
 * that escapes while the lock is held makes later attempts return an error, while one caught
 * inside the holder's scope does not. The rank tests first check the rule as a plain table, then
 * show that real locks enforce it by ending the process.
 */
#include "base/guarded.h"

#include <gtest/gtest.h>

#include <thread>

namespace tidemote::app {
namespace {

TEST(Guarded, AHolderFailingOnAnotherThreadPoisonsTheLockForGood) {
  base::Guarded<int> value(base::LockRank::standalone, 1);
  std::thread failing([&] {
    try {
      auto held = value.lock();
      **held = 2;
      // The exception has to leave the scope of the held lock, so that unwinding releases it. The
      // catch outside that scope only keeps the thread from terminating the program.
      throw std::runtime_error("task failed inside");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto again = value.lock();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
  }
  EXPECT_TRUE(value.is_poisoned());
}

TEST(Guarded, NormalReleaseAndCaughtErrorsInsideDoNotPoison) {
  base::Guarded<int> value(base::LockRank::standalone, 1);
  {
    auto held = value.lock();
    // This try block sits inside the life of the held lock, so the lock is released later in
    // normal flow.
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
    base::LockRank outer, inner;
    bool allowed;
  };
  const Case cases[] = {
      {base::LockRank::memory, base::LockRank::relay, true},
      {base::LockRank::memory, base::LockRank::sync_status, true},
      {base::LockRank::sync_status, base::LockRank::relay, true},
      {base::LockRank::sync_run, base::LockRank::memory, true},
      {base::LockRank::sync_run, base::LockRank::standalone, true},
      {base::LockRank::relay, base::LockRank::memory, false},
      {base::LockRank::relay, base::LockRank::sync_status, false},
      {base::LockRank::sync_status, base::LockRank::memory, false},
      {base::LockRank::standalone, base::LockRank::relay, false},
      {base::LockRank::memory, base::LockRank::standalone, false},
      {base::LockRank::sync_run, base::LockRank::sync_run, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::lock_order::is_allowed(c.outer, c.inner), c.allowed)
        << static_cast<int>(c.outer) << " > " << static_cast<int>(c.inner);
  }
}

TEST(LockOrderDeathTest, ReverseNestingIsCaught) {
  base::Guarded<int> memory(base::LockRank::memory, 0);
  base::Guarded<int> relay(base::LockRank::relay, 0);
  {
    // The permitted nesting must pass first, otherwise the death below could come from any nesting
    // at all.
    auto outer = memory.lock();
    auto inner = relay.lock();  // allowed order
  }
  EXPECT_DEATH(
      {
        auto outer = relay.lock();
        auto inner = memory.lock();
      },
      "fixed nesting order");
}

}  // namespace
}  // namespace tidemote::app
