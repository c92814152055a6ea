/*
 * Hands the usage ping and a delayed account check to the caller's thread starter; each does
 * nothing when the program has no state.
 */
#include "account/account_threads.h"

#include <chrono>
#include <thread>

#include "account/account_check.h"
#include "account/usage_ping.h"
#include "state/app_state.h"
#include "state/program.h"

namespace tidemote::account {
namespace {
constexpr std::chrono::milliseconds account_check_delay{800};
}

void start_usage_ping(state::Program& program, const ThreadStart& start_thread) {
  if (state::AppState* state = program.state()) start_usage_ping_if_allowed(*state, start_thread);
}

void start_account_check(state::Program& program, platform::Shell& shell, const ThreadStart& start_thread) {
  // The state is looked up on the new thread after the pause, not before it.
  start_thread([&program, &shell] {
    std::this_thread::sleep_for(account_check_delay);
    if (state::AppState* state = program.state()) refresh_account(*state, shell);
  });
}

}  // namespace tidemote::account
