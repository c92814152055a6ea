#pragma once
// One row of the command table: a feature exports its rows, the dispatcher joins them.
#include <functional>
#include <span>
#include <string_view>
#include <variant>

#include "state/command_call.h"

namespace tidemote::state {

enum class CommandRun {
  on_loop,    // answers on the loop thread before the dispatch returns
  on_worker,  // blocks on the relay: one of the command workers
  // May run for long on its own account (a console command): a thread of its own
  // per call, so the workers stay free for the network commands.
  on_own_thread,
  // A first step where the call is dispatched, so calls keep the order they came in
  // (a chat message is stored at once), and the rest, if any, on the one turn worker,
  // in the same order: a long line of waiting calls holds no thread.
  in_turns,
};

// What is left of an `in_turns` call after its first step.
using CommandRest = std::function<CommandResult()>;
// A first step's outcome: the answer already, or the rest still to run.
using CommandStep = std::variant<CommandResult, CommandRest>;

struct CommandEntry {
  std::string_view name;
  CommandRun run;
  CommandResult (*body)(CommandCall& call);
  // For `in_turns`, in place of `body`.
  CommandStep (*first_step)(CommandCall& call) = nullptr;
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
