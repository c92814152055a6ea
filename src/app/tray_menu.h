#pragma once
// The tray icon's menu: open the chat, say hello, settings, quit.
#include <string>

#include "platform/shell.h"

namespace tidemote::app {

class Application;

platform::TrayConfig tray_menu(Application& application, platform::Shell& shell);
// Every failure inside is dropped: the tray never reports anything to the user.
void on_tray_menu_event(Application& application, platform::Shell& shell, const std::string& item_id);

}  // namespace tidemote::app
