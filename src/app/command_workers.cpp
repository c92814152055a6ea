#include "app/command_workers.h"

#include <iostream>

namespace tidemote::app {

CommandWorkers::CommandWorkers(std::size_t thread_count) {
  for (std::size_t i = 0; i < thread_count; ++i) threads_.emplace_back([this] { run(); });
}

CommandWorkers::~CommandWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void CommandWorkers::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void CommandWorkers::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Tasks guard themselves (they answer their call with an error); this is only
    // the last line so one faulty task never takes a worker down.
    try {
      task();
    } catch (const std::exception& error) {
      std::cerr << "[tidemote] command task failed: " << error.what() << '\n';
    }
  }
}

}  // namespace tidemote::app
