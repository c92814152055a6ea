#pragma once
// The activity feature's rows of the command table: the activity figures.
#include "state/command_entry.h"

namespace tidemote::activity {

state::CommandRows activity_commands();

}  // namespace tidemote::activity
