#pragma once
// The account feature's threads that start-up begins: the usage ping (when allowed)
// and the account check 0.8 s after start.
#include "account/thread_start.h"

namespace tidemote::state {
class Program;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::account {

void start_usage_ping(state::Program& program, const ThreadStart& start_thread);
// The thread uses `program` and `shell` after a pause: both must live as long as the
// process does (the shipped program never frees them).
void start_account_check(state::Program& program, platform::Shell& shell, const ThreadStart& start_thread);

}  // namespace tidemote::account
