// The program's commands: name, where it runs, and its body.
#include <array>

#include "app/dispatcher.h"
#include "app/general_commands.h"
#include "app/window_commands.h"

namespace tidemote::app {

std::span<const CommandEntry> command_table() {
  static const std::array<CommandEntry, 11> table = {{
      {"get_intro", CommandRun::on_loop, &get_intro},
      {"get_nickname", CommandRun::on_loop, &get_nickname},
      {"log_frontend", CommandRun::on_loop, &log_frontend},
      {"log_bootstrap", CommandRun::on_loop, &log_bootstrap},
      {"open_chat", CommandRun::on_loop, &open_chat},
      {"close_chat", CommandRun::on_loop, &close_chat},
      {"set_pet_size", CommandRun::on_loop, &set_pet_size},
      {"open_settings", CommandRun::on_loop, &open_settings},
      {"close_settings", CommandRun::on_loop, &close_settings},
      {"set_ocean_sound", CommandRun::on_loop, &set_ocean_sound},
      {"set_click_regions", CommandRun::on_loop, &set_click_regions},
  }};
  return table;
}

}  // namespace tidemote::app
