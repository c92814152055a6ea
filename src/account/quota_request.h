#pragma once
// "想要更多": tells the relay that the user would like more daily messages. It
// promises nothing and never touches the session.
#include "state/command_call.h"

namespace tidemote::state {
struct AppState;
}

namespace tidemote::account {

// Result: null.
state::CommandResult want_more(state::AppState& state);

}  // namespace tidemote::account
