#pragma once
// The shell's own page commands ("plugin:event|…", "plugin:window|…"): the permission
// check, the arguments and the answers, over the platform window interface. Both
// shells route through here, so the pages and the tests see the same texts.
#include "platform/shell.h"
#include "platform/shell_command_host.h"

namespace tidemote::context {

// Answers `invocation` (a name for which is_shell_command holds). Loop thread.
void route_shell_command(platform::ShellCommandHost& host, platform::Invocation& invocation);

}  // namespace tidemote::context
