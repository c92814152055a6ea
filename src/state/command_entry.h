#pragma once
// One row of the command table: a feature exports its rows, the dispatcher joins them.
#include <span>
#include <string_view>

#include "state/command_call.h"

namespace tidemote::state {

enum class CommandRun {
  on_loop,    // answers on the loop thread before the dispatch returns
  on_worker,  // blocks on the relay: one of the command workers
  // May run or wait for long on its own account (a console command, a chat call
  // waiting for its relay turn): a thread of its own per call, so the workers stay
  // free for the network commands.
  on_own_thread,
};

struct CommandEntry {
  std::string_view name;
  CommandRun run;
  CommandResult (*body)(CommandCall& call);
};

using CommandRows = std::span<const CommandEntry>;

// Runs `body` with the state, or answers the state-not-managed error.
template <typename Body>
CommandResult with_state(CommandCall& call, Body body) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  return body(**state);
}

}  // namespace tidemote::state
