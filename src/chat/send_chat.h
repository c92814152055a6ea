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
//
// The command comes in two steps so that its caller can keep the order and the
// threads: storing the message, which never waits for a reply, and the relay turn.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/turn_queue.h"
#include "chat/chat_messages.h"
#include "chat/learning_worker.h"
#include "state/command_call.h"

namespace tidemote::state {
struct AppState;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::chat {

// A message that is stored and holds its place in the line of relay turns.
struct WaitingChatTurn {
  std::string message;  // trimmed
  std::optional<std::string> nickname_confirmed;
  std::optional<std::string> nickname_declined;
  std::vector<ChatRequestMessage> context;   // the history window, without this message
  std::vector<ChatRequestMessage> messages;  // what goes to the relay
  std::vector<std::string> memory_texts;
  std::string soul;
  base::TurnQueue::Ticket turn;
};

// The first step, up to the stored user turn and the recalled memories: the answer
// already (the login gate, a local failure), or the turn still to run. Calls made one
// after the other store their messages and take their turns in that order.
std::variant<state::CommandResult, WaitingChatTurn> store_chat_message(state::AppState& state, std::string message,
                                                                       std::optional<std::string> image);

// The second step: waits for the turns taken before, then asks the relay and stores the reply.
state::CommandResult run_chat_turn(state::AppState& state, platform::Shell& shell, WaitingChatTurn waiting,
                                   const ThreadStarter& start_learning);

// Both steps. Result: {reply, learned, nickname_confirmed?, nickname_declined?, memory_used,
// usage, limits, error_code?}.
state::CommandResult send_chat(state::AppState& state, platform::Shell& shell, std::string message,
                               std::optional<std::string> image);

// Both steps, with the way the learning thread is started passed in.
state::CommandResult send_chat(state::AppState& state, platform::Shell& shell, std::string message,
                               std::optional<std::string> image, const ThreadStarter& start_learning);

}  // namespace tidemote::chat
