/*
 * Turns one finished exchange into stored memories and page events, on a background thread. The
 * spawner hands copies of the message and context to the thread, which then runs extraction,
 * nickname gate, learning and notification in that order. The gate must come before learning,
 * because learning both stores the candidates and picks the proposed name. Each shared part of the
 * state is locked only for its own step, and a lock that fails early ends the work quietly.
 */
#include "chat/learning_worker.h"

#include <algorithm>
#include <future>
#include <memory>

#include "base/background_thread.h"
#include "base/unicode_text.h"
#include "chat/extraction.h"
#include "chat/memory_learning.h"
#include "chat/nickname_signal.h"
#include "platform/shell.h"
#include "platform/thread_name.h"
#include "state/app_state.h"
#include "state/names.h"

namespace tidemote::chat {
namespace {

// The current nickname; a failed settings lock counts as none.
std::string current_nickname(state::AppState& state) {
  auto settings = state.user_settings.lock();
  return settings ? (*settings)->nickname : std::string();
}

// Drops every nickname signal unless the first named one is a fresh, wanted name.
void apply_nickname_gate(state::AppState& state, std::string_view message,
                         const std::vector<ChatRequestMessage>& context, std::vector<ExtractedMemory>& memories) {
  std::string name;
  // The first signal that yields a name decides for the whole list: if it is discarded, later
  // signals go too, even those with another name.
  for (const ExtractedMemory& memory : memories) {
    name = nickname_signal_name(memory);
    if (!name.empty()) break;
  }
  if (name.empty()) return;

  bool discard = name == base::trim(current_nickname(state));
  // A name equal to the current one is dropped whatever the message says. Otherwise an explicit
  // request in the message keeps it, and only without one does the assistant's earlier use of the
  // name count against it.
  if (!discard && !message_requests_name(message, name)) {
    const auto texts = assistant_texts(context);
    discard =
        std::any_of(texts.begin(), texts.end(), [&](const std::string& text) { return text_uses_name(text, name); });
  }
  if (!discard) return;
  state.audit(state::audit_tag::extract_nickname_gate,
              "丢弃昵称信号 " + name + "（助手已在用且用户未明确改名，或与当前相同）");
  std::erase_if(memories, is_nickname_signal);
}

}  // namespace

ThreadStarter detached_threads() {
  return [](std::function<void()> body) {
    // The thread has its name before the turn goes on: after a burst of quick replies
    // at most the newest learning thread still goes by the program's name.
    auto named = std::make_shared<std::promise<void>>();
    // The future is taken before the thread starts. The promise is held through a shared pointer
    // because std::function needs a copyable callable and a promise can only be moved.
    auto has_name = named->get_future();
    const bool started = base::start_background_thread("learning", [named, body = std::move(body)] {
      platform::name_this_thread(learning_thread_name);
      named->set_value();
      body();
    });
    // Waits only if a thread was started; otherwise nobody would set the promise and the caller
    // would block for good.
    if (started) has_name.wait();
  };
}

void spawn_learning_worker(state::AppState& state, platform::Shell& shell, std::string message,
                           std::vector<ChatRequestMessage> context, const ThreadStarter& start_thread) {
  // Message and context are moved into the closure, so they live as long as the thread's work
  // does, whatever the caller does with its own.
  start_thread([&state, &shell, message = std::move(message), context = std::move(context)] {
    extract_and_learn(state, shell, message, context);
  });
}

void extract_and_learn(state::AppState& state, platform::Shell& shell, std::string_view message,
                       const std::vector<ChatRequestMessage>& context) {
  std::optional<relay::RelayAccess> access;
  {
    // The lock ends with this block, before the network request, so a slow relay does not keep
    // others from the relay state.
    auto relay_state = state.relay_state.lock();
    if (!relay_state) return;
    access = state::relay_access(**relay_state);
  }

  auto reply = request_extraction(*access, message, context);
  if (!reply) return;  // learning is a bonus: a failed extraction changes nothing
  std::vector<ExtractedMemory> memories = std::move(reply->memories);
  if (!memories.empty()) apply_nickname_gate(state, message, context, memories);

  LearningOutcome outcome;
  {
    // Held through learning and its saves, so no other holder of this lock can change the store
    // between the duplicate check and the write. It is released before the events and the sync
    // hook run.
    auto store = state.memory_store.lock();
    if (!store) return;
    auto learned = learn_from_extracted(**store, memories, state.clock);
    if (!learned) {
      state.audit(state::audit_tag::extract_learn, "learn_from_extracted 失败: " + learned.error());
      return;
    }
    outcome = std::move(*learned);
  }

  if (outcome.changes > 0) {
    platform::Json payload;
    payload["learned"] = outcome.changes;
    (void)shell.emit(state::event_name::memory_learned, payload);
    if (state.hooks.request_sync) state.hooks.request_sync(shell);
  }

  // The nickname is read again, as it may have been changed since the gate looked at it.
  if (outcome.proposed_name && *outcome.proposed_name != current_nickname(state)) {
    // Set before the event goes out, so that the name is already in place when a page reacts.
    if (auto pending = state.pending_nickname.lock()) **pending = *outcome.proposed_name;
    platform::Json payload;
    payload["name"] = *outcome.proposed_name;
    (void)shell.emit(state::event_name::nickname_confirm_request, payload);
  }
}

}  // namespace tidemote::chat
