#pragma once
// How the account feature starts its plain threads; tests pass one that joins.
#include <functional>

namespace tidemote::account {

using ThreadStart = std::function<void(std::function<void()> body)>;

// Detached threads that never take the program down.
ThreadStart detached_account_threads();

}  // namespace tidemote::account
