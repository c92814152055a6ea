#pragma once
// The shell's own page commands ("plugin:event|…", "plugin:window|…"), after the
// permission check. Loop thread.
#include "platform/shell.h"

namespace tidemote::platform::gtk {

class GtkShell;
class GtkShellWindow;

void run_shell_command(GtkShell& shell, GtkShellWindow& caller, Invocation& invocation);

}  // namespace tidemote::platform::gtk
