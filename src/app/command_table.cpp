// The program's command table: the rows every feature exports, joined once.
#include <vector>

#include "activity/activity_commands.h"
#include "app/dispatcher.h"
#include "app/general_commands.h"
#include "chat/chat_commands.h"
#include "memory/memory_commands.h"
#include "settings/settings_commands.h"
#include "sync/sync_commands.h"
#include "windows/window_commands.h"

namespace tidemote::app {

// Returns a view of one table built on the first call. The static outlives the callers' spans, and
// its initialization runs once even if threads race to it.
std::span<const CommandEntry> command_table() {
  static const std::vector<CommandEntry> table = [] {
    std::vector<CommandEntry> rows;
    for (const state::CommandRows feature : {
             chat::chat_commands(),
             general_commands(),
             windows::window_commands(),
             settings::settings_commands(),
             memory::memory_commands(),
             activity::activity_commands(),
             sync::sync_commands(),
         }) {
      // Rows are copied in the order the features are listed; nothing here drops or reports a
      // duplicate.
      rows.insert(rows.end(), feature.begin(), feature.end());
    }
    return rows;
  }();
  return table;
}

}  // namespace tidemote::app
