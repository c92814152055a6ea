#include "base/turn_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "support/bounded_wait.h"

namespace tidemote::base {
namespace {

// Turns come in the order the tickets were taken, whatever order the takers wait in;
// a ticket given back before its turn is skipped, and one dropped unused hands on too.
TEST(TurnQueue, TurnsFollowTheTicketsAndGivenBackTicketsHoldNobodyUp) {
  TurnQueue queue;
  auto first = queue.take();
  auto second = queue.take();
  auto third = queue.take();
  auto fourth = queue.take();

  std::mutex order_mutex;
  std::vector<int> order;
  std::atomic<int> waiting{0};
  const auto take_turn = [&](TurnQueue::Ticket& ticket, int number) {
    ++waiting;
    ticket.wait_for_turn();
    {
      std::lock_guard lock(order_mutex);
      order.push_back(number);
    }
    ticket.finish();
  };
  std::thread fourth_taker([&] { take_turn(fourth, 4); });
  std::thread second_taker([&] { take_turn(second, 2); });
  ASSERT_TRUE(testing::wait_until("both takers waiting", [&] { return waiting.load() == 2; }));

  third.finish();  // gives up before its turn
  {
    std::lock_guard lock(order_mutex);
    EXPECT_TRUE(order.empty()) << "a turn came before the first ticket finished";
  }
  {
    const TurnQueue::Ticket dropped = std::move(first);  // ends unused: its turn passes on
  }
  EXPECT_TRUE(testing::wait_until("both turns", [&] {
    std::lock_guard lock(order_mutex);
    return order.size() == 2;
  }));
  second_taker.join();
  fourth_taker.join();
  EXPECT_EQ(order, (std::vector<int>{2, 4}));

  // Later tickets find the queue free.
  auto later = queue.take();
  later.wait_for_turn();
  later.finish();
  later.finish();  // a second finish changes nothing
  auto next = queue.take();
  next.wait_for_turn();
}

}  // namespace
}  // namespace tidemote::base
