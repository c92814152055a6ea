/*
 * Answers small page calls for the intro text, the nickname and two kinds of log line, and lists
 * them as rows that run on the loop. All but log_bootstrap need the application state and return
 * its error text when it cannot be had. The log commands read both arguments before writing, so a
 * bad argument leaves no line behind.
 */
#include "app/general_commands.h"

#include "app/application.h"
#include "base/audit_log.h"
#include "base/product.h"
#include "state/app_state.h"

namespace tidemote::app {
namespace {

// The search resumes after the inserted text, so a nickname that is itself "{name}" is put in once
// and not expanded again. The pattern must not be empty: it would match everywhere and the loop
// would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

CommandResult get_intro(CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  // This stands in when the settings cannot be locked, so the intro still comes out. With the
  // nickname Mia, the template's "你好呀{name}" becomes "你好呀Mia".
  std::string name = "主人";
  if (auto settings = (*state)->user_settings.lock()) name = (*settings)->nickname;
  return replace_all(intro_template, "{name}", name);
}

CommandResult get_nickname(CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto settings = (*state)->user_settings.lock();
  // Unlike in get_intro, a failed lock is an error for the page here, with no substitute name.
  if (!settings) return std::unexpected(settings.error());
  return (*settings)->nickname;
}

CommandResult log_frontend(CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto event = call.text("event");
  if (!event) return std::unexpected(event.error());
  auto detail = call.text("detail");
  if (!detail) return std::unexpected(detail.error());
  (*state)->audit(*event, *detail);
  return nullptr;
}

// Works from the environment and clock alone, so it can log before there is a state. A missing
// data folder is reported to the page, but a failed write is dropped and still answers null.
CommandResult log_bootstrap(CommandCall& call) {
  auto event = call.text("event");
  if (!event) return std::unexpected(event.error());
  auto detail = call.text("detail");
  if (!detail) return std::unexpected(detail.error());
  const auto& environment = call.program().environment();
  auto folder = platform::data_folder(environment.environment, base::app_identifier);
  if (!folder) return std::unexpected("数据目录取不到: " + folder.error());
  (void)append_log_line(*folder / "audit.log", *event, *detail, call.program().clock());
  return nullptr;
}

state::CommandRows general_commands() {
  // Static storage lets the returned rows be used after this function has ended.
  static constexpr state::CommandEntry rows[] = {
      {"get_intro", state::CommandRun::on_loop, &get_intro},
      {"get_nickname", state::CommandRun::on_loop, &get_nickname},
      {"log_frontend", state::CommandRun::on_loop, &log_frontend},
      {"log_bootstrap", state::CommandRun::on_loop, &log_bootstrap},
  };
  return rows;
}

}  // namespace tidemote::app
