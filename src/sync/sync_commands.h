#pragma once
// The sync feature's command rows.
#include "state/command_entry.h"

namespace tidemote::sync {

// sync_now: a run with pull first; the status after it, or its error text.
state::CommandRows sync_commands();

}  // namespace tidemote::sync
