/*
 * Keeps the sync record under its own lock, and set_sync_status sends a copy of it to the pages
 * after each change. note_sync_merged leaves a mark that the next "synced" status delivers and
 * clears.
 */
#include "state/sync_status.h"

#include "base/time_text.h"
#include "state/app_state.h"
#include "state/names.h"

namespace tidemote::state {

nlohmann::ordered_json sync_status_json(const SyncStatus& status) {
  nlohmann::ordered_json json;
  json["state"] = status.state;
  json["revision"] = status.revision;
  json["last_synced_at"] = status.last_synced_at;
  json["message"] = status.message;
  json["merged"] = status.merged;
  return json;
}

SyncStatus initial_sync_status(bool logged_in, uint64_t revision) {
  return {logged_in ? "pending" : "not_logged_in", revision, "", "", false};
}

void set_sync_status(AppState& state, platform::Shell& shell, std::string_view sync_state, std::string_view message) {
  SyncStatus copy;
  {
    auto status = state.sync_status.lock();
    if (!status) return;
    (*status)->state = sync_state;
    (*status)->message = message;
    if (sync_state == "synced") (*status)->last_synced_at = base::now_iso(state.clock);
    // The relay lock is taken inside the sync-status lock; code that needs both must keep this
    // order or risk a deadlock. When the relay lock is unusable, the previous revision stays.
    if (auto relay = state.relay_state.lock()) (*status)->revision = (*relay)->relay_config.sync_revision;
    // Copied before the mark is reset, so this event still says merged = true; the next "synced"
    // one says false unless another merge was noted. The copy also lets the event go out with no
    // lock held.
    copy = **status;
    if (sync_state == "synced") (*status)->merged = false;
  }
  (void)shell.emit(event_name::sync_status, sync_status_json(copy));
}

void note_sync_merged(AppState& state) {
  if (auto status = state.sync_status.lock()) (*status)->merged = true;
}

SyncStatus sync_status_snapshot(AppState& state) {
  auto status = state.sync_status.lock();
  if (!status) return initial_sync_status(false, 0);
  return **status;
}

}  // namespace tidemote::state
