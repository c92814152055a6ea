#pragma once
// The approved console commands running now, so that quitting can end them: none
// may outlive the program.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/child_process.h"

namespace tidemote::state {

class RunningCommands {
 public:
  // Keeps a started command until its run returns. False once quitting has begun:
  // the caller then ends it at once.
  bool add(const std::shared_ptr<platform::ChildProcess>& child);
  void remove(const std::shared_ptr<platform::ChildProcess>& child);

  // For quitting: no command is kept any more; every running one's group is asked to
  // end, and forced after `ask`; then up to `force` more for their runs to return.
  // Whether every run has returned.
  bool end_all(std::chrono::milliseconds ask, std::chrono::milliseconds force);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<platform::ChildProcess>> running_;
  bool closed_ = false;
};

}  // namespace tidemote::state
