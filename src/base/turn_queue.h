#pragma once
// Work that must reach something one at a time and in the order it was queued:
// each caller draws a ticket, waits for its turn, and hands the turn on when done.
// A ticket given back before its turn is skipped, so a caller that gives up never
// holds up the ones behind it. Never wait for a turn while holding another lock.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace tidemote::base {

class TurnQueue {
 public:
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    // Hands the turn on, or gives the ticket back when its turn has not come.
    ~Ticket() { finish(); }

    // Blocks until every earlier ticket has finished.
    void wait_for_turn();
    // Hands the turn on (or gives the ticket back); later calls do nothing.
    void finish();

   private:
    friend class TurnQueue;
    Ticket(TurnQueue* queue, uint64_t number) : queue_(queue), number_(number) {}
    TurnQueue* queue_;
    uint64_t number_;
  };

  TurnQueue() = default;
  TurnQueue(const TurnQueue&) = delete;
  TurnQueue& operator=(const TurnQueue&) = delete;

  // The next place in the queue, behind every ticket taken before.
  Ticket take();

 private:
  std::mutex mutex_;
  std::condition_variable turn_changed_;
  uint64_t next_ = 0;
  uint64_t serving_ = 0;
  std::set<uint64_t> finished_;  // finished tickets whose number has not been served yet
};

}  // namespace tidemote::base
