#pragma once
// The pet window's chat size and pet size, the settings window, the ocean sound
// switch and the click regions.
#include <expected>
#include <string>

#include "state/click_region.h"
#include "state/command_entry.h"

namespace tidemote::windows {

using state::AppState;
using state::ClickRegions;
using state::CommandCall;
using state::CommandResult;

// The pet page's sizes are its own CSS pixels; the window takes them zoomed as the
// page is (by the desktop's text scale), so the page keeps the room it is laid out for.
inline constexpr double chat_window_width = 360;
inline constexpr double chat_window_height = 520;

// Edge of the pet page's square: the pet size plus 16 (216 without a usable state).
double pet_window_size(AppState* state);
void clamp_pet_window_to_monitor(platform::Shell& shell, double width, double height);
// At start: the pet square at its stored size, kept whole inside the work area (the
// part of its monitor that panels leave free), wherever the window was placed.
void place_pet_window_at_start(platform::Shell& shell, AppState* state);
std::expected<void, std::string> close_chat_window(platform::Shell& shell, AppState* state);
// After the page's zoom changed: the pet window takes the sizes of what it shows (the
// chat or the pet square) at the new zoom.
std::expected<void, std::string> fit_pet_window_to_zoom(platform::Shell& shell, AppState* state);
// After the page's zoom changed: the window's click regions are the page's last ones at
// the new zoom, and so is the pet window's input shape.
std::expected<void, std::string> fit_click_regions_to_zoom(platform::Shell& shell, AppState& state);
std::expected<void, std::string> show_settings_window(platform::Shell& shell, AppState* state);
// Applies the pass-through switch of the pet window; true when it changed now.
bool set_click_through(platform::Shell& shell, AppState& state, bool wanted);
// "n=2 [10,0,0,0] [1,2,4,0]": whole numbers, halves to even.
std::string click_regions_message(const state::ClickRegions& regions);

CommandResult open_chat(CommandCall& call);
CommandResult close_chat(CommandCall& call);
CommandResult set_pet_size(CommandCall& call);
CommandResult open_settings(CommandCall& call);
CommandResult close_settings(CommandCall& call);
CommandResult set_ocean_sound(CommandCall& call);
CommandResult set_click_regions(CommandCall& call);

// The rows of the window commands in the command table.
state::CommandRows window_commands();

}  // namespace tidemote::windows
