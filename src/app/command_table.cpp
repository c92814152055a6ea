// The program's commands: name, where it runs, and its body. Commands whose bodies
// live in other subsystems get their page arguments taken here.
#include <array>

#include "app/app_state.h"
#include "app/application.h"
#include "app/dispatcher.h"
#include "app/general_commands.h"
#include "app/window_commands.h"
#include "relay/persona.h"
#include "relay/send_chat.h"
#include "store/chat_history_commands.h"
#include "store/memory_commands.h"
#include "store/settings.h"
#include "store/settings_commands.h"

namespace tidemote::app {
namespace {

// Runs `body` with the state, or answers the state-not-managed error.
template <typename Body>
CommandResult with_state(CommandCall& call, Body body) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  return body(**state);
}

CommandResult get_settings(CommandCall& call) {
  return with_state(call, [&](AppState& state) -> CommandResult {
    return store::get_settings(state);
  });
}

CommandResult save_settings(CommandCall& call) {
  return with_state(call, [&](AppState& state) -> CommandResult {
    auto value = call.value("settings");
    if (!value) return std::unexpected(value.error());
    auto settings = store::read_settings(**value);
    if (!settings) return std::unexpected(call.argument_error("settings", settings.error()));
    return store::save_settings(state, call.shell(), std::move(*settings), call.application().error_output());
  });
}

CommandResult get_memories(CommandCall& call) {
  return with_state(call, [&](AppState& state) -> CommandResult {
    return store::get_memories(state);
  });
}

CommandResult delete_memory(CommandCall& call) {
  return with_state(call, [&](AppState& state) -> CommandResult {
    auto id = call.text("id");
    if (!id) return std::unexpected(id.error());
    return store::delete_memory(state, call.shell(), *id);
  });
}

CommandResult clear_memories(CommandCall& call) {
  return with_state(call, [&](AppState& state) -> CommandResult {
    return store::clear_memories(state, call.shell());
  });
}

CommandResult get_chat_history(CommandCall& call) {
  return with_state(call, [&](AppState& state) -> CommandResult {
    return store::get_chat_history(state);
  });
}

CommandResult clear_chat_history(CommandCall& call) {
  return with_state(call, [&](AppState& state) -> CommandResult {
    return store::clear_chat_history(state, call.shell());
  });
}

CommandResult send_chat(CommandCall& call) {
  return with_state(call, [&](AppState& state) -> CommandResult {
    auto message = call.text("message");
    if (!message) return std::unexpected(message.error());
    auto image = call.optional_text("image");
    if (!image) return std::unexpected(image.error());
    return relay::send_chat(state, call.shell(), std::move(*message), std::move(*image));
  });
}

CommandResult get_soul_presets(CommandCall&) { return relay::get_soul_presets(); }

}  // namespace

std::span<const CommandEntry> command_table() {
  static const std::array<CommandEntry, 20> table = {{
      {"send_chat", CommandRun::on_worker, &send_chat},
      {"get_intro", CommandRun::on_loop, &get_intro},
      {"get_nickname", CommandRun::on_loop, &get_nickname},
      {"log_frontend", CommandRun::on_loop, &log_frontend},
      {"log_bootstrap", CommandRun::on_loop, &log_bootstrap},
      {"open_chat", CommandRun::on_loop, &open_chat},
      {"close_chat", CommandRun::on_loop, &close_chat},
      {"set_pet_size", CommandRun::on_loop, &set_pet_size},
      {"open_settings", CommandRun::on_loop, &open_settings},
      {"close_settings", CommandRun::on_loop, &close_settings},
      {"set_ocean_sound", CommandRun::on_loop, &set_ocean_sound},
      {"set_click_regions", CommandRun::on_loop, &set_click_regions},
      {"get_settings", CommandRun::on_loop, &get_settings},
      {"save_settings", CommandRun::on_loop, &save_settings},
      {"get_memories", CommandRun::on_loop, &get_memories},
      {"delete_memory", CommandRun::on_loop, &delete_memory},
      {"clear_memories", CommandRun::on_loop, &clear_memories},
      {"get_chat_history", CommandRun::on_loop, &get_chat_history},
      {"clear_chat_history", CommandRun::on_loop, &clear_chat_history},
      {"get_soul_presets", CommandRun::on_loop, &get_soul_presets},
  }};
  return table;
}

}  // namespace tidemote::app
