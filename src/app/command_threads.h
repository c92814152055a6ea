#pragma once
// Commands that may run for long on their own account (an approved console command):
// each call on a thread of its own, so none of them ever waits behind another or
// holds a worker the network commands need.
#include <atomic>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tidemote::app {

class CommandThreads {
 public:
  CommandThreads() = default;
  // Waits for the calls still running.
  ~CommandThreads();
  CommandThreads(const CommandThreads&) = delete;
  CommandThreads& operator=(const CommandThreads&) = delete;

  // Starts the task on a new thread; returns at once, or the reason no thread started.
  std::expected<void, std::string> start(std::function<void()> task);

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  // Joins the threads whose task has ended; the caller holds mutex_.
  void join_ended();

  std::mutex mutex_;
  std::list<Running> running_;
};

}  // namespace tidemote::app
