#pragma once
// The pet page's status line: which relay, how many things remembered, the login.
#include "state/command_call.h"

namespace tidemote::state {
struct AppState;
}

namespace tidemote::account {

// Result {relay_url, is_mock_relay, memory_count, logged_in, email, sync_state}.
state::CommandResult get_relay_status(state::AppState& state);

}  // namespace tidemote::account
