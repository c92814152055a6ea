#pragma once
// Where cloud sync stands, as the pages are told it.
#include <cstdint>
#include <string>

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/shell.h"

namespace tidemote::state {

struct SyncStatus {
  std::string state = "not_logged_in";
  uint64_t revision = 0;
  std::string last_synced_at;
  std::string message;
  // Data from another device was merged into the local stores and no "synced" status
  // has said so yet. The pages reload their panels only for such a status: a revision
  // that this device's own upload produced leaves what they show alone.
  bool merged = false;
};

// The compact JSON form with keys in the order state, revision, last_synced_at,
// message, merged.
nlohmann::ordered_json sync_status_json(const SyncStatus& status);

// The status at start-up: "pending" with a session, else "not_logged_in".
SyncStatus initial_sync_status(bool logged_in, uint64_t revision);

struct AppState;

// Stores the state and message (the revision from the relay configuration, the sync
// time when "synced") and sends the whole record as "sync-status". Does nothing
// when the sync-status lock is unusable.
void set_sync_status(AppState& state, platform::Shell& shell, std::string_view sync_state, std::string_view message);

// Marks that a sync run changed the local stores with data from the cloud; the next
// "synced" status carries the mark, after which the record is clear of it. No event.
void note_sync_merged(AppState& state);

// A copy of the current record; a fresh "not_logged_in" one when the lock is unusable.
SyncStatus sync_status_snapshot(AppState& state);

}  // namespace tidemote::state
