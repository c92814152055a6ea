/*
 * Pins down which shell commands each window's pages may use. The permission check takes a window
 * label and a full command name, and both must match an entry exactly. A separate check only tells
 * shell commands from the app's own commands by their names, and says nothing about permission.
 */
#include "context/shell_permissions.h"

#include <gtest/gtest.h>

namespace tidemote::context {
namespace {

TEST(ShellPermissions, TheTableAndNothingElse) {
  const char* permitted[] = {
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:window|start_dragging",
      "plugin:window|set_size",
      "plugin:window|internal_toggle_maximize",
      "plugin:window|inner_size",
      "plugin:window|outer_position",
      "plugin:window|scale_factor",
      "plugin:window|is_visible",
      "plugin:window|title",
      "plugin:window|theme",
      "plugin:window|cursor_position",
      "plugin:window|get_all_windows",
      "plugin:window|monitor_from_point",
      "plugin:window|scene_identifier",
  };
  for (const char* name : permitted) {
    EXPECT_TRUE(shell_command_permitted("main", name)) << name;
    EXPECT_TRUE(shell_command_permitted("settings", name)) << name;
  }
  // Besides real commands that are withheld, the list holds near misses: an empty command, a
  // trailing blank, a capital letter and an extra part. They fail only while names are compared
  // whole and case-sensitively.
  const char* refused[] = {
      "plugin:window|close",
      "plugin:window|destroy",
      "plugin:window|set_position",
      "plugin:window|hide",
      "plugin:window|show",
      "plugin:window|set_ignore_cursor_events",
      "plugin:window|set_always_on_top",
      "plugin:window|create",
      "plugin:webview|create_webview_window",
      "plugin:autostart|enable",
      "plugin:autostart|is_enabled",
      "plugin:event|",
      "plugin:window|",
      "plugin:event|emit ",
      "plugin:window|Title",
      "plugin:shell|open",
      "plugin:window|start_dragging|x",
  };
  for (const char* name : refused) EXPECT_FALSE(shell_command_permitted("main", name)) << name;
  // 17 commands for each of 2 windows make 34 entries; a new permission must change this number
  // and the list above.
  EXPECT_EQ(permitted_shell_commands().size(), 34u);
}

TEST(ShellPermissions, OnlyTheTwoWindows) {
  EXPECT_FALSE(shell_command_permitted("", "plugin:window|start_dragging"));
  EXPECT_FALSE(shell_command_permitted("other", "plugin:event|listen"));
  EXPECT_FALSE(shell_command_permitted("Main", "plugin:event|listen"));
}

TEST(ShellPermissions, ShellCommandNames) {
  EXPECT_TRUE(is_shell_command("plugin:window|start_dragging"));
  // Refused to the pages above, yet still a shell command by name.
  EXPECT_TRUE(is_shell_command("plugin:autostart|enable"));
  EXPECT_FALSE(is_shell_command("get_settings"));
  EXPECT_FALSE(is_shell_command("send_chat"));
}

}  // namespace
}  // namespace tidemote::context
