/*
 * Hands each body to a named background thread and drops the result of starting it.
 */
#include "account/thread_start.h"

#include "base/background_thread.h"

namespace tidemote::account {

ThreadStart detached_account_threads() {
  return [](std::function<void()> body) { (void)base::start_background_thread("account thread", std::move(body)); };
}

}  // namespace tidemote::account
