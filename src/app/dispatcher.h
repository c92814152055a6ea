#pragma once
// Routes the pages' calls to the program's commands by exact name.
#include <span>
#include <string_view>

#include "state/command_entry.h"

namespace tidemote::app {

class Application;
using state::CommandEntry;
using state::CommandRun;

// Every command the program has.
std::span<const CommandEntry> command_table();

// False when the name is not a command (the shell answers "Command {} not found").
// Loop commands answer before this returns; worker commands answer when they end;
// commands in turns take their first step before this returns.
bool dispatch_command(Application& application, platform::Shell& shell, platform::Invocation& invocation);

}  // namespace tidemote::app
