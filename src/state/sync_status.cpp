#include "state/sync_status.h"

namespace tidemote::state {

nlohmann::ordered_json sync_status_json(const SyncStatus& status) {
  nlohmann::ordered_json json;
  json["state"] = status.state;
  json["revision"] = status.revision;
  json["last_synced_at"] = status.last_synced_at;
  json["message"] = status.message;
  return json;
}

SyncStatus initial_sync_status(bool logged_in, uint64_t revision) {
  return {logged_in ? "pending" : "not_logged_in", revision, "", ""};
}

}  // namespace tidemote::state
