/*
 * Reads and replaces the settings record behind the user_settings lock, for direct callers and for
 * the page's commands. Both ways of saving go through save_over_stored and differ only in how they
 * build the new record from the stored one. The file is written before the record in memory is
 * replaced, and the effects on autostart, the relay state and sync follow once the lock is
 * released. The command wrappers add the state lookup and the argument errors.
 */
#include "settings/settings_commands.h"

#include <functional>

#include "base/time_text.h"
#include "base/unicode_text.h"
#include "state/app_state.h"
#include "state/program.h"

namespace tidemote::settings {

base::CommandResult get_settings(state::AppState& state) {
  // Copied inside the inner block, so the lock is already free when the JSON is built.
  store::Settings copy;
  {
    auto settings = state.user_settings.lock();
    if (!settings) return std::unexpected(std::move(settings.error()));
    copy = **settings;
  }
  return store::settings_to_json(copy);
}

namespace {

// Builds the record to store from the stored one; runs under the settings lock.
using RecordFromStored = std::function<base::ReadResult<store::Settings>(const store::Settings& stored)>;

// An error from the lock, the build or the file write returns before the record is replaced and
// before any side effect runs.
base::CommandResult save_over_stored(state::AppState& state, platform::Shell& shell, const RecordFromStored& build,
                                     std::ostream& error_stream) {
  bool synced_fields_changed = false;
  store::Settings incoming;
  {
    // Held from reading the stored values to replacing the record, with the file
    // written in between: two saves never interleave, nothing changed meanwhile by
    // the chat, the pet menu or a sync is reverted, and the file always matches the
    // record that ends up stored.
    auto settings = state.user_settings.lock();
    if (!settings) return std::unexpected(std::move(settings.error()));
    const store::Settings& stored = **settings;
    auto built = build(stored);
    if (!built) return std::unexpected(std::move(built.error()));
    incoming = std::move(*built);
    incoming.workspace_root = stored.workspace_root;
    // Compared before normalising, and the two texts without outer blanks: "Mo" changed to "Mo "
    // is no change, so it gets neither a new stamp nor a sync. The preset is compared exactly.
    synced_fields_changed = base::trim(incoming.nickname) != base::trim(stored.nickname) ||
                            base::trim(incoming.soul) != base::trim(stored.soul) ||
                            incoming.soul_preset != stored.soul_preset;
    // Overwrites whatever stamp the built record brought, so a caller cannot set it.
    incoming.settings_updated_at =
        synced_fields_changed ? base::now_iso_millis(state.clock) : stored.settings_updated_at;
    // Must come before the write, so that the file, the stored record and the returned JSON all
    // hold the normalised values.
    store::normalize_settings(incoming);
    if (auto saved = store::save_settings_file(incoming, state.settings_path); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    **settings = incoming;
  }

  // Runs on every save, whether or not the switch changed, and skips an unset hook. The record is
  // already stored, so a failure here does not fail the save.
  if (state.hooks.apply_autostart) {
    if (auto switched = state.hooks.apply_autostart(incoming.autostart); !switched) {
      error_stream << "[tidemote] autostart " << (incoming.autostart ? "enable" : "disable")
                   << " failed: " << switched.error() << '\n';
    }
  }

  // All three answers must be yes: an opt-in with age_confirmed set but is_adult false turns the
  // flag off.
  if (auto relay = state.relay_state.lock()) {
    (*relay)->stats_allowed = incoming.age_confirmed && incoming.is_adult && incoming.stats_opt_in;
  }

  // Comes last, when the new values and their stamp are already stored.
  if (synced_fields_changed && state.hooks.request_sync) state.hooks.request_sync(shell);
  return store::settings_to_json(incoming);
}

}  // namespace

base::CommandResult save_settings(state::AppState& state, platform::Shell& shell, store::Settings incoming,
                                  std::ostream& error_stream) {
  // The stored record is ignored here, yet its workspace folder and stamp rule still apply in
  // save_over_stored. Capturing by reference is fine because the builder runs before this call
  // returns.
  return save_over_stored(
      state, shell, [&](const store::Settings&) -> base::ReadResult<store::Settings> { return incoming; },
      error_stream);
}

base::CommandResult save_settings_fields(state::AppState& state, platform::Shell& shell, const base::JsonValue& fields,
                                         std::ostream& error_stream) {
  // The merge happens inside the builder, under the lock, so it starts from the record that is
  // about to be replaced.
  return save_over_stored(
      state, shell, [&](const store::Settings& stored) { return store::read_settings_over(fields, stored); },
      error_stream);
}

namespace {

state::CommandResult get_settings_command(state::CommandCall& call) {
  return state::with_state(call, [&](state::AppState& state) { return get_settings(state); });
}

state::CommandResult save_settings_command(state::CommandCall& call) {
  return state::with_state(call, [&](state::AppState& state) -> state::CommandResult {
    auto value = call.value("settings");
    if (!value) return std::unexpected(value.error());
    // Checked on its own first: a malformed argument is the bridge's argument error.
    if (auto checked = store::read_settings(**value); !checked) {
      return std::unexpected(call.argument_error("settings", checked.error()));
    }
    // Passes on the raw value rather than the checked record, because only the raw value shows
    // which keys the page sent.
    return save_settings_fields(state, call.shell(), **value, call.program().error_output());
  });
}

}  // namespace

state::CommandRows settings_commands() {
  // Static, because the returned span only points at these rows and must outlive the call.
  static constexpr state::CommandEntry rows[] = {
      {"get_settings", state::CommandRun::on_loop, &get_settings_command},
      {"save_settings", state::CommandRun::on_loop, &save_settings_command},
  };
  return rows;
}

}  // namespace tidemote::settings
