#pragma once
// Learning after a chat reply, on a thread of its own: ask the relay what the
// exchange revealed, pass nickname wishes through their gate, store what is new,
// tell the pages ("memory-learned", "nickname-confirm-request") and request a sync.
// It never touches the chat reply, and its failures are silent.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat_messages.h"

namespace tidemote::state {
struct AppState;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::chat {

// What the learning threads are called in the process tools: many may run at once
// after a burst of quick replies.
inline constexpr const char* learning_thread_name = "learning";

// Starts `body` on another thread without waiting for it. Tests pass one that they can join.
using ThreadStarter = std::function<void(std::function<void()> body)>;

// Detached threads that end quietly (with a line on standard error if they fail).
ThreadStarter detached_threads();

// `message`: the user's trimmed message; `context`: the conversation sent with it.
// The state and the shell must outlive the thread (they live until the program ends).
void spawn_learning_worker(state::AppState& state, platform::Shell& shell, std::string message,
                           std::vector<ChatRequestMessage> context, const ThreadStarter& start_thread);

void extract_and_learn(state::AppState& state, platform::Shell& shell, std::string_view message,
                       const std::vector<ChatRequestMessage>& context);

}  // namespace tidemote::chat
