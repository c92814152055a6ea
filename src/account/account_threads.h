#pragma once
// The account feature's threads that start-up begins: the usage ping (when allowed)
// and the account check 0.8 s after start.
#include <memory>

#include "account/thread_start.h"

namespace tidemote::state {
class Program;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::account {

void start_usage_ping(state::Program& program, const ThreadStart& start_thread);
// `program` must outlive the thread: the caller passes one it keeps alive.
void start_account_check(std::shared_ptr<state::Program> program, platform::Shell& shell,
                         const ThreadStart& start_thread);

}  // namespace tidemote::account
