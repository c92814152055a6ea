#pragma once
// Worker threads that run queued tasks in the order they came: the network commands,
// whose relay calls block, on a few; the chat turns, one at a time, on one.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tidemote::app {

class CommandWorkers {
 public:
  explicit CommandWorkers(std::size_t thread_count);
  ~CommandWorkers();
  CommandWorkers(const CommandWorkers&) = delete;
  CommandWorkers& operator=(const CommandWorkers&) = delete;

  // Queues a task; returns at once.
  void submit(std::function<void()> task);

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tidemote::app
