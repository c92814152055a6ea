#pragma once
// The workspace's rows of the command table: file tools, the folder, approvals.
#include "state/command_entry.h"

namespace tidemote::workspace {

state::CommandRows workspace_commands();

}  // namespace tidemote::workspace
