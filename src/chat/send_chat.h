#pragma once
// The chat command: one user message becomes one relay chat turn and everything
// around it (login gate, the answer to a pending nickname question, the recent
// conversation, the chat history, remembered facts, learning and a sync request).
// Relay failures come back as a friendly pet reply with an error code; only local
// failures (an unusable lock, a file that cannot be saved) fail the command.
//
// The relay lock is held only to copy what the turn needs: the reply streams
// without it, so the other relay users (status, settings, sync, account) never
// wait for a reply. Overlapping calls store their user turns at once; only their
// relay turns run one at a time, in the order of those user turns, each sending the
// history window as it read it.
#include <optional>
#include <string>

#include "chat/learning_worker.h"
#include "state/command_call.h"

namespace tidemote::state {
struct AppState;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::chat {

// Result: {reply, learned, nickname_confirmed?, nickname_declined?, memory_used, usage, limits, error_code?}.
state::CommandResult send_chat(state::AppState& state, platform::Shell& shell, std::string message,
                               std::optional<std::string> image);

// The same, with the way the learning thread is started passed in.
state::CommandResult send_chat(state::AppState& state, platform::Shell& shell, std::string message,
                               std::optional<std::string> image, const ThreadStarter& start_learning);

}  // namespace tidemote::chat
