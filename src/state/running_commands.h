#pragma once
// The approved console commands running now, so that quitting can end them: none
// may outlive the program.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/child_process.h"

namespace tidemote::state {

class RunningCommands {
 public:
  // Before a command starts: false once quitting has begun, and then it must not
  // start. A true must be followed by `started`, also when the start failed, as
  // quitting waits for it.
  bool begin_start();
  // The command begun with `begin_start` has started (null: it failed to). It is kept
  // until its run returns and calls `remove`; when quitting has begun meanwhile, it
  // is ended at once.
  void started(const std::shared_ptr<platform::ChildProcess>& child);
  void remove(const std::shared_ptr<platform::ChildProcess>& child);

  // For quitting, from any thread and as often as it comes: no command starts any
  // more; every running one's group is asked to end, and forced after `ask`; then up
  // to `force` more for their runs to return. Whether every start and every run has
  // returned.
  bool end_all(std::chrono::milliseconds ask, std::chrono::milliseconds force);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<platform::ChildProcess>> running_;
  std::size_t starting_ = 0;
  bool closed_ = false;
};

}  // namespace tidemote::state
