/*
 * Describes the tray icon's menu and acts on the item chosen, which comes back as its id. The ids
 * in the item list and those compared in the handler must match: an id the handler does not know
 * does nothing.
 */
#include "app/tray_menu.h"

#include "app/application.h"
#include "windows/window_commands.h"
#include "state/names.h"

namespace tidemote::app {

platform::TrayConfig tray_menu(Application& application, platform::Shell& shell) {
  platform::TrayConfig config;
  config.items = {{"open-chat", "打开聊天"}, {"greet", "打个招呼"}, {"settings", "设置"}, {"quit", "退出"}};
  config.menu_on_left_click = true;
  config.tooltip = "潮粒";
  // The shell outlives every tray click; the application lives as long as the shell.
  config.on_item = [&application, &shell](const std::string& item_id) {
    on_tray_menu_event(application, shell, item_id);
  };
  return config;
}

void on_tray_menu_event(Application& application, platform::Shell& shell, const std::string& item_id) {
  if (item_id == "quit") {
    shell.request_exit(0);
  } else if (item_id == "greet") {
    // The slot is tested because calling an empty std::function throws; without the pet window the
    // click is ignored.
    if (shell.get_window(state::window_label::pet) && application.manual_greeting) application.manual_greeting(shell);
  } else if (item_id == "settings") {
    (void)windows::show_settings_window(shell, application.state());
  } else if (item_id == "open-chat") {
    // The chat is not opened here: only an event goes out, and only while the pet window exists.
    if (shell.get_window(state::window_label::pet)) (void)shell.emit(state::event_name::open_chat_request, nullptr);
  }
}

}  // namespace tidemote::app
