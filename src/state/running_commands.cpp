/*
 * Counts the starts in flight and lists the running children under one mutex, so that end_all can
 * wait until both are gone. A command passes through begin_start, started and remove; the last two
 * wake the waiter.
 */
#include "state/running_commands.h"

#include <algorithm>

namespace tidemote::state {

bool RunningCommands::begin_start() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  ++starting_;
  return true;
}

void RunningCommands::started(const std::shared_ptr<platform::ChildProcess>& child) {
  {
    std::lock_guard lock(mutex_);
    --starting_;
    if (child != nullptr) {
      // Kept also when quitting has begun, so that quitting waits for its run.
      running_.push_back(child);
      // end_all may already have walked the list, so a child that arrives now could miss its
      // signals there.
      if (closed_) child->end_group(platform::GroupEnd::force);
    }
  }
  changed_.notify_all();
}

void RunningCommands::remove(const std::shared_ptr<platform::ChildProcess>& child) {
  {
    std::lock_guard lock(mutex_);
    std::erase(running_, child);
  }
  changed_.notify_all();
}

bool RunningCommands::end_all(std::chrono::milliseconds ask, std::chrono::milliseconds force) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  const auto all_returned = [&] { return starting_ == 0 && running_.empty(); };
  for (const auto& child : running_) child->end_group(platform::GroupEnd::ask);
  if (changed_.wait_for(lock, ask, all_returned)) return true;
  // The wait released the mutex, so the list now holds just the children whose runs have not
  // returned yet.
  for (const auto& child : running_) child->end_group(platform::GroupEnd::force);
  return changed_.wait_for(lock, force, all_returned);
}

}  // namespace tidemote::state
