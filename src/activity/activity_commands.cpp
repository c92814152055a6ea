/*
 * Answers one command with the current activity figures, pruning and computing under the counters
 * lock with the same time for both.
 */
#include "activity/activity_commands.h"

#include "activity/activity_status.h"
#include "state/app_state.h"

namespace tidemote::activity {
namespace {

using state::CommandCall;
using state::CommandResult;

CommandResult get_activity_status(CommandCall& call) {
  return state::with_state(call, [](state::AppState& state) -> CommandResult {
    auto counters = state.activity_counters.lock();
    if (!counters) return std::unexpected(counters.error());
    const Stamp now = state.clock.now();
    // The sampler prunes only when keys are pressed, so after a quiet spell old times can still be
    // in the list.
    prune_key_window((*counters)->key_times, now);
    return activity_status(**counters, now);
  });
}

}  // namespace

state::CommandRows activity_commands() {
  static constexpr state::CommandEntry rows[] = {
      {"get_activity_status", state::CommandRun::on_loop, &get_activity_status},
  };
  return rows;
}

}  // namespace tidemote::activity
