/*
 * Keeps callers in ticket order with two counters under one mutex, the next number to draw and the
 * number being served.
 */
#include "base/turn_queue.h"

#include <utility>

namespace tidemote::base {

TurnQueue::Ticket::Ticket(Ticket&& other) noexcept
    : queue_(std::exchange(other.queue_, nullptr)), number_(other.number_) {}

void TurnQueue::Ticket::wait_for_turn() {
  if (queue_ == nullptr) return;
  std::unique_lock lock(queue_->mutex_);
  queue_->turn_changed_.wait(lock, [this] { return queue_->serving_ == number_; });
}

void TurnQueue::Ticket::finish() {
  TurnQueue* queue = std::exchange(queue_, nullptr);
  if (queue == nullptr) return;
  {
    std::lock_guard lock(queue->mutex_);
    // If ticket 1 finishes while 0 is being served, it stays in the set; when 0 finishes, both are
    // erased and serving_ becomes 2.
    queue->finished_.insert(number_);
    while (queue->finished_.erase(queue->serving_) == 1) ++queue->serving_;
  }
  // Waiters for different numbers share one condition, so waking a single one could miss the
  // ticket whose turn it is.
  queue->turn_changed_.notify_all();
}

TurnQueue::Ticket TurnQueue::take() {
  std::lock_guard lock(mutex_);
  return Ticket(this, next_++);
}

}  // namespace tidemote::base
