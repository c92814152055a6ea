/*
 * Serves the reading and saving of settings for the running program. A save fills in what the
 * caller may not set, normalises, writes the file and replaces the shared record under one lock;
 * only then do autostart, the statistics permission and sync follow, from the record as saved.
 */
#include "store/settings_commands.h"

#include "app/app_state.h"
#include "app/time_text.h"
#include "app/unicode_text.h"

namespace tidemote::store {

StoreCommandResult get_settings(app::AppState& state) {
  Settings copy;
  {
    auto settings = state.user_settings.lock();
    if (!settings) return std::unexpected(std::move(settings.error()));
    // Copied so that the JSON is built after the lock is released.
    copy = **settings;
  }
  return settings_to_json(copy);
}

StoreCommandResult save_settings(app::AppState& state, platform::Shell& shell, Settings incoming,
                                 std::ostream& error_stream) {
  bool synced_fields_changed = false;
  {
    // Held from reading the stored values to replacing the record, with the file
    // written in between: two saves never interleave, and the file always matches
    // the record that ends up stored.
    auto settings = state.user_settings.lock();
    if (!settings) return std::unexpected(std::move(settings.error()));
    const Settings& stored = **settings;
    // The incoming value is ignored: this command cannot change the workspace folder.
    incoming.workspace_root = stored.workspace_root;
    // Blanks around the nickname or soul do not count as a change, so they cause neither a new
    // timestamp nor a sync.
    synced_fields_changed = app::trim(incoming.nickname) != app::trim(stored.nickname) ||
                            app::trim(incoming.soul) != app::trim(stored.soul) ||
                            incoming.soul_preset != stored.soul_preset;
    incoming.settings_updated_at =
        synced_fields_changed ? app::now_iso_millis(state.clock) : stored.settings_updated_at;
    normalize_settings(incoming);
    if (auto saved = save_settings_file(incoming, state.settings_path); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    **settings = incoming;
  }

  if (state.hooks.apply_autostart) {
    // The settings are already saved, so a failure here is logged and the command still succeeds.
    if (auto switched = state.hooks.apply_autostart(incoming.autostart); !switched) {
      error_stream << "[tidemote] autostart " << (incoming.autostart ? "enable" : "disable")
                   << " failed: " << switched.error() << '\n';
    }
  }

  if (auto relay = state.relay_state.lock()) {
    (*relay)->stats_allowed = incoming.age_confirmed && incoming.is_adult && incoming.stats_opt_in;
  }

  if (synced_fields_changed && state.hooks.request_sync) state.hooks.request_sync(shell);
  return settings_to_json(incoming);
}

}  // namespace tidemote::store
