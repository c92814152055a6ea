#pragma once
// Where cloud sync stands, as the pages are told it.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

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

}  // namespace tidemote::state
