#pragma once
// The account feature's rows of the command table: e-mail-link login, logout,
// account deletion, the account status, the quota wish and the relay status.
#include "state/command_entry.h"

namespace tidemote::account {

state::CommandRows account_commands();

}  // namespace tidemote::account
