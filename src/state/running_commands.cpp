#include "state/running_commands.h"

#include <algorithm>

namespace tidemote::state {

bool RunningCommands::add(const std::shared_ptr<platform::ChildProcess>& child) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  running_.push_back(child);
  return true;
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
  for (const auto& child : running_) child->end_group(platform::GroupEnd::ask);
  if (changed_.wait_for(lock, ask, [&] { return running_.empty(); })) return true;
  for (const auto& child : running_) child->end_group(platform::GroupEnd::force);
  return changed_.wait_for(lock, force, [&] { return running_.empty(); });
}

}  // namespace tidemote::state
