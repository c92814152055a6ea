#pragma once
// The one way a thread waits for the event-loop thread (see the rule in shell.h).
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "base/lock_order.h"
#include "base/rule_check.h"
#include "platform/shell.h"

namespace tidemote::platform {

// Long enough for any window operation; short enough that a stopped loop never hangs a thread.
inline constexpr auto loop_wait_limit = std::chrono::seconds(5);

// Runs `work` on the loop thread and gives its answer; on the loop thread it runs at once.
template <typename T>
Result<T> wait_on_loop(Shell& shell, std::function<Result<T>()> work) {
  if (shell.on_loop_thread()) return work();
  base::check_rule(!base::lock_order::holds_any(), "waiting on the loop thread while holding a state lock");
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto answer = promise->get_future();
  shell.post([promise, work = std::move(work)] { promise->set_value(work()); });
  if (answer.wait_for(loop_wait_limit) != std::future_status::ready) {
    return std::unexpected(std::string("the event loop did not answer"));
  }
  return answer.get();
}

inline Status wait_on_loop_status(Shell& shell, std::function<Status()> work) {
  auto result = wait_on_loop<bool>(shell, [work = std::move(work)]() -> Result<bool> {
    if (auto status = work(); !status) return std::unexpected(status.error());
    return true;
  });
  if (!result) return std::unexpected(result.error());
  return {};
}

}  // namespace tidemote::platform
