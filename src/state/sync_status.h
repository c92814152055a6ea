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
};

// The compact JSON form with keys in the order state, revision, last_synced_at, message.
nlohmann::ordered_json sync_status_json(const SyncStatus& status);

// The status at start-up: "pending" with a session, else "not_logged_in".
SyncStatus initial_sync_status(bool logged_in, uint64_t revision);

struct AppState;

// Stores the state and message (the revision from the relay configuration, the sync
// time when "synced") and sends the whole record as "sync-status". Does nothing
// when the sync-status lock is unusable.
void set_sync_status(AppState& state, platform::Shell& shell, std::string_view sync_state, std::string_view message);

// A copy of the current record; a fresh "not_logged_in" one when the lock is unusable.
SyncStatus sync_status_snapshot(AppState& state);

}  // namespace tidemote::state
