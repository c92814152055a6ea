#include "chat/chat_commands.h"

#include <memory>
#include <variant>

#include "chat/chat_history_commands.h"
#include "chat/persona.h"
#include "chat/send_chat.h"
#include "state/app_state.h"

namespace tidemote::chat {
namespace {

using state::AppState;
using state::CommandCall;
using state::CommandResult;

// The message is stored where the call is dispatched, in the order the calls came;
// the relay turn waits on the turn worker behind the earlier ones.
state::CommandStep send_chat_command(CommandCall& call) {
  using Answer = CommandResult;
  auto state = call.state();
  if (!state) return Answer(std::unexpected(state.error()));
  auto message = call.text("message");
  if (!message) return Answer(std::unexpected(message.error()));
  auto image = call.optional_text("image");
  if (!image) return Answer(std::unexpected(image.error()));

  auto stored = store_chat_message(**state, std::move(*message), std::move(*image));
  if (auto* answered = std::get_if<CommandResult>(&stored)) return std::move(*answered);
  // Shared: the rest is copied into the worker's queue, and a turn has one place in the line.
  auto waiting = std::make_shared<WaitingChatTurn>(std::move(std::get<WaitingChatTurn>(stored)));
  return state::CommandRest([&app_state = **state, &shell = call.shell(), waiting] {
    return run_chat_turn(app_state, shell, std::move(*waiting), detached_threads());
  });
}

CommandResult get_soul_presets_command(CommandCall&) { return get_soul_presets(); }

CommandResult get_chat_history_command(CommandCall& call) {
  return state::with_state(call, [&](AppState& state) -> CommandResult { return get_chat_history(state); });
}

CommandResult clear_chat_history_command(CommandCall& call) {
  return state::with_state(call,
                           [&](AppState& state) -> CommandResult { return clear_chat_history(state, call.shell()); });
}

}  // namespace

state::CommandRows chat_commands() {
  static constexpr state::CommandEntry rows[] = {
      {"send_chat", state::CommandRun::in_turns, nullptr, &send_chat_command},
      {"get_chat_history", state::CommandRun::on_loop, &get_chat_history_command},
      {"clear_chat_history", state::CommandRun::on_loop, &clear_chat_history_command},
      {"get_soul_presets", state::CommandRun::on_loop, &get_soul_presets_command},
  };
  return rows;
}

}  // namespace tidemote::chat
