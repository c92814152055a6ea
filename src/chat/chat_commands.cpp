#include "chat/chat_commands.h"

#include "chat/chat_history_commands.h"
#include "chat/persona.h"
#include "chat/send_chat.h"
#include "state/app_state.h"

namespace tidemote::chat {
namespace {

using state::AppState;
using state::CommandCall;
using state::CommandResult;

CommandResult send_chat_command(CommandCall& call) {
  return state::with_state(call, [&](AppState& state) -> CommandResult {
    auto message = call.text("message");
    if (!message) return std::unexpected(message.error());
    auto image = call.optional_text("image");
    if (!image) return std::unexpected(image.error());
    return send_chat(state, call.shell(), std::move(*message), std::move(*image));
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
      {"send_chat", state::CommandRun::on_own_thread, &send_chat_command},
      {"get_chat_history", state::CommandRun::on_loop, &get_chat_history_command},
      {"clear_chat_history", state::CommandRun::on_loop, &clear_chat_history_command},
      {"get_soul_presets", state::CommandRun::on_loop, &get_soul_presets_command},
  };
  return rows;
}

}  // namespace tidemote::chat
