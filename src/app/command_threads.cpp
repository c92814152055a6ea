#include "app/command_threads.h"

#include <iostream>
#include <system_error>

namespace tidemote::app {

CommandThreads::~CommandThreads() {
  std::list<Running> running;
  {
    std::lock_guard lock(mutex_);
    running.swap(running_);
  }
  for (auto& call : running) call.thread.join();
}

std::expected<void, std::string> CommandThreads::start(std::function<void()> task) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  join_ended();
  try {
    std::thread thread([task = std::move(task), ended] {
      // Tasks guard themselves (they answer their call with an error); this is only
      // the last line so one faulty task never takes the program down.
      try {
        task();
      } catch (const std::exception& error) {
        std::cerr << "[tidemote] command task failed: " << error.what() << '\n';
      }
      ended->store(true);
    });
    running_.push_back(Running{std::move(thread), std::move(ended)});
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return {};
}

void CommandThreads::join_ended() {
  for (auto call = running_.begin(); call != running_.end();) {
    if (call->ended->load()) {
      call->thread.join();
      call = running_.erase(call);
    } else {
      ++call;
    }
  }
}

}  // namespace tidemote::app
