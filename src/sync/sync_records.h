#pragma once
// The records of the sync exchange with the relay: the synced state, its chat
// items and settings, the reply of a pull, and the two written forms of a state
// (compact in field order for the size check, keys in ascending byte order for the
// upload body).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/json_value.h"
#include "store/chat_history.h"
#include "store/memory_store.h"
#include "store/settings.h"

namespace tidemote::sync {

struct SyncChatItem {
  std::optional<std::string> id;  // only items that came from the cloud carry one
  std::string role;
  std::string content;
  std::string ts;
  friend bool operator==(const SyncChatItem&, const SyncChatItem&) = default;
};

struct SyncSettings {
  std::string nickname;
  std::string soul;
  std::string soul_preset;
  std::string settings_updated_at;
  friend bool operator==(const SyncSettings&, const SyncSettings&) = default;
};

struct SyncState {
  std::vector<store::MemoryItem> memories;
  std::vector<SyncChatItem> chat_history;
  SyncSettings settings;
  std::vector<std::string> deleted_memory_ids;
  std::string chat_cleared_at;
  friend bool operator==(const SyncState&, const SyncState&) = default;
};

struct SyncGetResponse {
  uint64_t revision = 0;
  std::string updated_at;
  SyncState state;
};

// Every key optional; "text" is read as "content" (both at once is a repeated key).
base::ReadResult<SyncChatItem> read_sync_chat_item(const base::JsonValue& value);
base::ReadResult<SyncSettings> read_sync_settings(const base::JsonValue& value);
base::ReadResult<SyncState> read_sync_state(const base::JsonValue& value);
// A null `state` makes the reply unreadable; a missing one is the empty state.
base::ReadResult<SyncGetResponse> read_sync_get_response(const base::JsonValue& value);

SyncChatItem sync_chat_item_from(const store::ChatHistoryItem& item);
store::ChatHistoryItem chat_history_item_from(const SyncChatItem& item);
SyncSettings sync_settings_from(const store::Settings& settings);

// Fields in declaration order; memory items as the memory store writes them.
nlohmann::ordered_json sync_state_json(const SyncState& state);
// {base_revision, state} with the keys in ascending byte order at every level.
nlohmann::ordered_json sync_put_body(uint64_t base_revision, const SyncState& state);

}  // namespace tidemote::sync
