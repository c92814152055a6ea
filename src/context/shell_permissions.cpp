/*
 * Decides by exact lookup in two fixed tables whether a window may use a shell command. The prefix
 * test only sorts names and grants nothing; the permission test needs both the window and the full
 * name to be listed. The tables are constants, so answers don't change while the program runs.
 */
#include "context/shell_permissions.h"

#include <algorithm>
#include <array>

namespace tidemote::context {

namespace {

// The length must follow the list: too small fails to compile, too large leaves empty entries that
// would match an empty name.
constexpr std::array<std::string_view, 34> permitted = {
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|set_size",
    "plugin:window|start_dragging",
};

// The one capability covers these windows only.
constexpr std::array<std::string_view, 2> capability_windows = {"main", "settings"};

}  // namespace

// Unlisted names with this prefix also count, so they reach the permission check and are refused
// there.
bool is_shell_command(std::string_view name) { return name.starts_with("plugin:"); }

bool shell_command_permitted(std::string_view window_label, std::string_view name) {
  return std::ranges::find(capability_windows, window_label) != capability_windows.end() &&
         std::ranges::find(permitted, name) != permitted.end();
}

// The span refers to the static table and stays valid for the program's whole run.
std::span<const std::string_view> permitted_shell_commands() { return permitted; }

}  // namespace tidemote::context
