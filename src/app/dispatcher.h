#pragma once
// Routes the pages' calls to the program's commands by exact name.
#include <span>
#include <string_view>

#include "app/command_call.h"

namespace tidemote::app {

enum class CommandRun { on_loop, on_worker };

struct CommandEntry {
  std::string_view name;
  CommandRun run;
  CommandResult (*body)(CommandCall& call);
};

// Every command the program has.
std::span<const CommandEntry> command_table();

// False when the name is not a command (the shell answers "Command {} not found").
// Loop commands answer before this returns; worker commands answer when they end.
bool dispatch_command(Application& application, platform::Shell& shell, platform::Invocation& invocation);

}  // namespace tidemote::app
