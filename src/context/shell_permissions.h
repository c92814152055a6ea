#pragma once
// Which of the shell's own page-callable commands ("plugin:event|…", "plugin:window|…")
// the pages may use. The program's own commands are not subject to this table.
#include <span>
#include <string_view>

namespace tidemote::context {

// True for names that address the shell itself rather than the program.
bool is_shell_command(std::string_view name);

// True when a page in window `window_label` may call the shell command `name`
// (the full name, such as "plugin:window|start_dragging").
bool shell_command_permitted(std::string_view window_label, std::string_view name);

// Every permitted full name, in table order.
std::span<const std::string_view> permitted_shell_commands();

}  // namespace tidemote::context
