#include "chat/send_chat.h"

#include "base/time_text.h"
#include "base/turn_queue.h"
#include "base/unicode_text.h"
#include "chat/chat_context.h"
#include "chat/chat_turn.h"
#include "chat/memory_recall.h"
#include "chat/nickname_answer.h"
#include "chat/pet_replies.h"
#include "platform/shell.h"
#include "state/app_state.h"
#include "state/session_end.h"
#include "state/store_relay_config.h"
#include "store/relay_config.h"

namespace tidemote::chat {
namespace {

constexpr std::string_view image_placeholder = "[图片]";
constexpr std::string_view default_nickname = "主人";

struct NicknameAnswer {
  std::optional<std::string> confirmed;
  std::optional<std::string> declined;
};

platform::Json result_json(std::string_view reply, const NicknameAnswer& nickname,
                           const std::vector<std::string>& memory_used, const relay::Usage& usage,
                           const relay::Limits& limits, const std::optional<std::string>& error_code) {
  platform::Json result;
  result["reply"] = reply;
  result["learned"] = 0;
  if (nickname.confirmed) result["nickname_confirmed"] = *nickname.confirmed;
  if (nickname.declined) result["nickname_declined"] = *nickname.declined;
  result["memory_used"] = memory_used;
  result["usage"] = relay::usage_json(usage);
  result["limits"] = relay::limits_json(limits);
  if (error_code) result["error_code"] = *error_code;
  return result;
}

bool logged_in(state::AppState& state) {
  auto relay_state = state.relay_state.lock();
  return relay_state && relay::has_session_token((*relay_state)->relay_config.session_token);
}

// Takes the pending proposal and settles it with this message.
std::expected<NicknameAnswer, std::string> answer_pending_nickname(state::AppState& state, std::string_view message) {
  std::optional<std::string> proposal;
  if (auto pending = state.pending_nickname.lock()) proposal = std::exchange(**pending, std::nullopt);
  if (!proposal) return NicknameAnswer{};

  if (!confirms_nickname(message)) {
    auto settings = state.user_settings.lock();
    return NicknameAnswer{std::nullopt, settings ? (*settings)->nickname : std::string(default_nickname)};
  }
  std::expected<void, std::string> saved;
  {
    auto settings = state.user_settings.lock();
    if (!settings) return std::unexpected(settings.error());
    saved = store::save_settings_change(**settings, state.settings_path, [&](store::Settings& changed) {
      changed.nickname = *proposal;
      changed.settings_updated_at = base::now_iso_millis(state.clock);
    });
  }
  if (!saved) {
    // Not adopted, so the question stays open for the next message, unless a newer
    // proposal has taken its place meanwhile.
    if (auto pending = state.pending_nickname.lock(); pending && !**pending) **pending = std::move(proposal);
    return std::unexpected(saved.error());
  }
  return NicknameAnswer{std::move(proposal), std::nullopt};
}

// The relay no longer accepts the session that this turn sent. The full reaction
// (sync status, pages) belongs to the session-expiry hook; without it the session is
// at least cleared, so the next message meets the login gate instead of the same failure.
void on_session_expired(state::AppState& state, platform::Shell& shell, const relay::RelayAccess& access) {
  // A turn that went without a token proves nothing about the stored session.
  const std::optional<std::string> token_sent = relay::token_sent(access);
  if (state.hooks.handle_session_expired) {
    state.hooks.handle_session_expired(shell, token_sent);
    return;
  }
  if (state::clear_session_if_still(state, token_sent) == state::SessionClearing::cleared) {
    (void)state::store_relay_config(state);
  }
}

}  // namespace

std::variant<state::CommandResult, WaitingChatTurn> store_chat_message(state::AppState& state, std::string message,
                                                                       std::optional<std::string> image) {
  using Answer = state::CommandResult;
  // 1. Login gate.
  if (!logged_in(state)) {
    return Answer(result_json(login_prompt_reply, {}, {}, {}, {}, std::string("auth_required")));
  }

  // 2. The message and the picture.
  message = std::string(base::trim(message));
  const bool has_image = image && !base::trim(*image).empty();

  // 3. A pending nickname question.
  auto nickname = answer_pending_nickname(state, message);
  if (!nickname) return Answer(std::unexpected(nickname.error()));

  // 4-5. The recent conversation, then the user's turn in the history, stored at once
  // even while an earlier call's reply streams. The relay turn's place in the queue is
  // taken with it, so replies follow in the order of the user's turns.
  std::vector<ChatRequestMessage> context;
  std::optional<base::TurnQueue::Ticket> turn;
  {
    auto chats = state.chat_store.lock();
    if (!chats) return Answer(std::unexpected("聊天记录锁失败: " + chats.error()));
    context = recent_conversation((*chats)->items, state.clock.now());
    const std::string_view stored = !message.empty() ? std::string_view(message) : has_image ? image_placeholder : "";
    if (auto appended = store::append_chat_message(**chats, "user", stored, state.clock); !appended) {
      return Answer(std::unexpected(appended.error()));
    }
    turn.emplace(state.chat_turns.take());
  }

  // 6. Remembered facts.
  std::vector<std::string> memory_texts;
  if (!message.empty() && !store::char_bigrams(message).empty()) {
    auto memories = state.memory_store.lock();
    if (!memories) return Answer(std::unexpected("记忆锁失败: " + memories.error()));
    memory_texts = recall_memories((*memories)->items, message);
  }

  // 7. The persona.
  std::string soul;
  if (auto settings = state.user_settings.lock()) soul = (*settings)->soul;

  // 8. The messages for the relay.
  std::vector<ChatRequestMessage> messages = context;
  if (has_image) {
    messages.push_back(
        ChatRequestMessage{"user", std::vector<ChatContentPart>{ChatTextPart{message}, ChatImagePart{*image}}});
  } else {
    messages.push_back(user_message(message));
  }

  return WaitingChatTurn{.message = std::move(message),
                         .nickname_confirmed = std::move(nickname->confirmed),
                         .nickname_declined = std::move(nickname->declined),
                         .context = std::move(context),
                         .messages = std::move(messages),
                         .memory_texts = std::move(memory_texts),
                         .soul = std::move(soul),
                         .turn = std::move(*turn)};
}

state::CommandResult run_chat_turn(state::AppState& state, platform::Shell& shell, WaitingChatTurn waiting,
                                   const ThreadStarter& start_learning) {
  const NicknameAnswer nickname{std::move(waiting.nickname_confirmed), std::move(waiting.nickname_declined)};
  base::TurnQueue::Ticket& turn = waiting.turn;

  // 9-10. The turn, one at a time and in order; the relay lock only for the copy.
  turn.wait_for_turn();
  std::optional<relay::RelayAccess> access;
  {
    auto relay_state = state.relay_state.lock();
    if (!relay_state) return std::unexpected("中继锁失败: " + relay_state.error());
    access = state::relay_access(**relay_state);
  }
  // A token is never sent in clear text to another host, and without it the relay
  // cannot answer: say so instead of asking.
  if (relay::withholds_session_token(*access)) {
    turn.finish();
    return result_json(insecure_relay_reply, nickname, waiting.memory_texts, {}, {}, std::string(insecure_relay_code));
  }
  auto reply = request_chat_reply(*access, waiting.messages, waiting.memory_texts, waiting.soul, shell);

  if (!reply) {
    turn.finish();
    // 11. A failed turn: the user's words stay in the history; the pet answers kindly.
    const relay::RelayError& error = reply.error();
    if (error.http_status == 401 || error.code == "auth_required") on_session_expired(state, shell, *access);
    return result_json(relay_error_reply(error.code), nickname, waiting.memory_texts, {},
                       error.limits.value_or(relay::Limits{}), error.code);
  }

  {
    auto chats = state.chat_store.lock();
    if (!chats) return std::unexpected("聊天记录锁失败: " + chats.error());
    if (auto appended = store::append_chat_message(**chats, "assistant", reply->reply, state.clock); !appended) {
      return std::unexpected(appended.error());
    }
  }
  turn.finish();

  if (!waiting.message.empty()) {
    spawn_learning_worker(state, shell, waiting.message, std::move(waiting.context), start_learning);
  }
  if (state.hooks.request_sync) state.hooks.request_sync(shell);
  return result_json(reply->reply, nickname, waiting.memory_texts, reply->usage, reply->limits, std::nullopt);
}

state::CommandResult send_chat(state::AppState& state, platform::Shell& shell, std::string message,
                               std::optional<std::string> image) {
  return send_chat(state, shell, std::move(message), std::move(image), detached_threads());
}

state::CommandResult send_chat(state::AppState& state, platform::Shell& shell, std::string message,
                               std::optional<std::string> image, const ThreadStarter& start_learning) {
  auto stored = store_chat_message(state, std::move(message), std::move(image));
  if (auto* answered = std::get_if<state::CommandResult>(&stored)) return std::move(*answered);
  return run_chat_turn(state, shell, std::move(std::get<WaitingChatTurn>(stored)), start_learning);
}

}  // namespace tidemote::chat
