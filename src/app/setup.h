#pragma once
// Start-up: folders, stores, the application state, threads, audit lines, autostart,
// tray and the first-run welcome, in a fixed order.
#include "platform/shell.h"

namespace tidemote::app {

class Application;

// Runs once on the loop thread after the windows exist. An error stops the program
// with that message.
platform::Status setup_app(Application& application, platform::Shell& shell);

}  // namespace tidemote::app
