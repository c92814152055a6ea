/*
 * Offers the sync feature to the command table. The handler runs on a worker because run_sync
 * waits for the relay's replies, and the status or error text of that run is the command's result.
 */
#include "sync/sync_commands.h"

#include "state/app_state.h"
#include "sync/sync_run.h"

namespace tidemote::sync {
namespace {

state::CommandResult sync_now_command(state::CommandCall& call) {
  return state::with_state(call, [&](state::AppState& state) -> state::CommandResult {
    auto status = run_sync(state, call.shell(), true);
    if (!status) return std::unexpected(status.error());
    return state::sync_status_json(*status);
  });
}

}  // namespace

state::CommandRows sync_commands() {
  static constexpr state::CommandEntry rows[] = {
      {"sync_now", state::CommandRun::on_worker, &sync_now_command},
  };
  return rows;
}

}  // namespace tidemote::sync
