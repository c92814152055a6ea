#pragma once
// A thread starter for code that normally detaches its background threads: here
// every thread is kept and joined, so a test can wait for the work to end.
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tidemote::testing {

class JoinedThreads {
 public:
  ~JoinedThreads() { join_all(); }

  // Pass this where a starter of the form void(std::function<void()>) is expected.
  std::function<void(std::function<void()>)> starter() {
    return [this](std::function<void()> body) {
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(body));
    };
  }

  // Waits for every thread started so far; the number joined.
  std::size_t join_all() {
    std::vector<std::thread> started;
    {
      std::lock_guard lock(mutex_);
      started.swap(threads_);
    }
    for (auto& thread : started) thread.join();
    return started.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace tidemote::testing
