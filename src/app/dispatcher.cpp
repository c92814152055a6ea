/*
 * Finds a page's call by name in the command table and runs it in one of four ways: directly on
 * the calling thread, as a first step here with the rest queued on the turn worker, on a thread of
 * its own, or on the shared workers. Shared helpers parse the arguments and run the body, turning
 * bad arguments and standard exceptions into error responses. Tasks for own threads and shared
 * workers hold the application and shell by reference, so both must outlive them.
 */
#include "app/dispatcher.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <variant>

#include "app/application.h"
#include "app/command_threads.h"
#include "app/command_workers.h"
#include "base/json_value.h"

namespace tidemote::app {

using state::CommandCall;
using state::CommandResult;
namespace {

// The result is taken by value so that its text or JSON can be moved into the response.
void answer(const platform::Invocation& invocation, CommandResult result) {
  if (result) {
    invocation.respond(true, std::move(*result));
  } else {
    invocation.respond(false, std::move(result.error()));
  }
}

CommandResult failed(std::string_view name, const std::exception& error) {
  return std::unexpected(std::string("command ") + std::string(name) + " failed: " + error.what());
}

// Runs a body so that a failure inside becomes the call's error, never a crash.
CommandResult run_guarded(const CommandEntry& entry, CommandCall& call) {
  try {
    return entry.body(call);
  } catch (const std::exception& error) {
    return failed(entry.name, error);
  }
}

// An empty return means the call has already been answered with the parse error, so the caller
// must stop without answering again.
std::optional<CommandCall> read_call(Application& application, platform::Shell& shell,
                                     const platform::Invocation& invocation) {
  auto args = base::parse_json(invocation.args_json);
  if (!args) {
    answer(invocation, std::unexpected("invalid args for command `" + invocation.name + "`: " + args.error()));
    return std::nullopt;
  }
  return std::optional<CommandCall>(std::in_place, application, shell, invocation.name, std::move(*args));
}

void run_call(Application& application, platform::Shell& shell, const CommandEntry& entry,
              const platform::Invocation& invocation) {
  auto call = read_call(application, shell, invocation);
  if (call) answer(invocation, run_guarded(entry, *call));
}

// The first step here and now; the rest queued behind the earlier calls' rests.
void run_in_turns(Application& application, platform::Shell& shell, const CommandEntry& entry,
                  const platform::Invocation& invocation) {
  auto call = read_call(application, shell, invocation);
  if (!call) return;
  state::CommandStep step;
  try {
    step = entry.first_step(*call);
  } catch (const std::exception& error) {
    // A throwing first step becomes a finished error result, so it takes the answered branch below
    // and queues nothing.
    step = failed(entry.name, error);
  }
  // A step holds either a finished result or the remaining work. A finished one is answered at
  // once and takes no place in the queue.
  if (auto* answered = std::get_if<CommandResult>(&step)) {
    answer(invocation, std::move(*answered));
    return;
  }
  // The closure owns the rest and a copy of the invocation, because it runs after this function
  // has returned. The parsed call is a local that is gone by then, so a rest must not refer to it.
  application.turn_worker().submit(
      [rest = std::move(std::get<state::CommandRest>(step)), name = entry.name, invocation] {
        CommandResult result;
        try {
          result = rest();
        } catch (const std::exception& error) {
          // Caught inside the task so that the page still gets its answer and the exception does
          // not reach the worker.
          result = failed(name, error);
        }
        answer(invocation, std::move(result));
      });
}

}  // namespace

bool dispatch_command(Application& application, platform::Shell& shell, platform::Invocation& invocation) {
  const auto table = command_table();
  const auto entry = std::find_if(table.begin(), table.end(),
                                  [&](const CommandEntry& candidate) { return candidate.name == invocation.name; });
  if (entry == table.end()) return false;
  if (entry->run == CommandRun::on_loop) {
    run_call(application, shell, *entry, invocation);
    return true;
  }
  if (entry->run == CommandRun::in_turns) {
    run_in_turns(application, shell, *entry, invocation);
    return true;
  }
  // The entry and the invocation are copied, since the task may run after this function returns.
  // The caller's invocation also stays usable for the start error below.
  auto task = [&application, &shell, entry = *entry, invocation = invocation] {
    run_call(application, shell, entry, invocation);
  };
  if (entry->run == CommandRun::on_own_thread) {
    // Only a failed start is answered here; once started, the task answers by itself, which keeps
    // it to one answer per call.
    if (auto started = application.command_threads().start(std::move(task)); !started) {
      answer(invocation, std::unexpected("command " + invocation.name + " failed: " + started.error()));
    }
    return true;
  }
  // Network commands block on the relay: run them on a worker and answer from there.
  application.workers().submit(std::move(task));
  return true;
}

}  // namespace tidemote::app
