/*
 * Converts the sync records between JSON, the sync structs and the store's own records. Reading is
 * driven by tables that pair a key with a member and a reader; the tables nest, from the pull
 * reply to its state and on to the lists and settings inside. Writing has two separate routes,
 * sync_state_json and sync_put_body, which must carry the same fields. A new field therefore needs
 * a table row and a line in both writers, or it is lost in one direction.
 */
#include "sync/sync_records.h"

namespace tidemote::sync {
namespace {

// Built on the first call and shared by later ones, like the other tables here. There is no row
// for "text", because read_sync_chat_item renames that key before the table is used.
const std::vector<base::FieldReader<SyncChatItem>>& sync_chat_item_fields() {
  static const std::vector<base::FieldReader<SyncChatItem>> fields = {
      base::field("id", &SyncChatItem::id, base::read_optional_text),
      base::field("role", &SyncChatItem::role, base::read_text),
      base::field("content", &SyncChatItem::content, base::read_text),
      base::field("ts", &SyncChatItem::ts, base::read_text),
  };
  return fields;
}

// Gives the list the one-argument form a table row takes. Each element goes through
// read_sync_chat_item, so the renaming applies to every item.
base::ReadResult<std::vector<SyncChatItem>> read_sync_chat_items(const base::JsonValue& value) {
  return base::read_list<SyncChatItem>(value, read_sync_chat_item);
}

const std::vector<base::FieldReader<SyncSettings>>& sync_settings_fields() {
  static const std::vector<base::FieldReader<SyncSettings>> fields = {
      base::field("nickname", &SyncSettings::nickname, base::read_text),
      base::field("soul", &SyncSettings::soul, base::read_text),
      base::field("soul_preset", &SyncSettings::soul_preset, base::read_text),
      base::field("settings_updated_at", &SyncSettings::settings_updated_at, base::read_text),
  };
  return fields;
}

const std::vector<base::FieldReader<SyncState>>& sync_state_fields() {
  static const std::vector<base::FieldReader<SyncState>> fields = {
      base::field("memories", &SyncState::memories, store::read_memory_items_from_value),
      base::field("chat_history", &SyncState::chat_history, read_sync_chat_items),
      base::field("settings", &SyncState::settings, read_sync_settings),
      base::field("deleted_memory_ids", &SyncState::deleted_memory_ids, base::read_text_list),
      base::field("chat_cleared_at", &SyncState::chat_cleared_at, base::read_text),
  };
  return fields;
}

// The null check sits in this wrapper and not in read_sync_state, so it covers just the "state"
// key of a pull reply. Callers that use read_sync_state directly do not pass through it.
base::ReadResult<SyncState> read_state_not_null(const base::JsonValue& value) {
  if (value.is_null()) return std::unexpected(base::invalid_type(value, "struct SyncState"));
  return read_sync_state(value);
}

const std::vector<base::FieldReader<SyncGetResponse>>& sync_get_response_fields() {
  static const std::vector<base::FieldReader<SyncGetResponse>> fields = {
      base::field("revision", &SyncGetResponse::revision, base::read_u64),
      base::field("updated_at", &SyncGetResponse::updated_at, base::read_text),
      base::field("state", &SyncGetResponse::state, read_state_not_null),
  };
  return fields;
}

// nlohmann::json keeps object keys sorted by bytes; the relay body is an
// ordered_json, so the sorted order is carried over member by member.
nlohmann::ordered_json in_sorted_order(const nlohmann::json& value) {
  // An ordered_json appends each new key at its end, so walking the sorted object and assigning
  // member by member keeps the order. The recursion does the same for objects inside arrays.
  if (value.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, member] : value.items()) out[key] = in_sorted_order(member);
    return out;
  }
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& element : value) out.push_back(in_sorted_order(element));
    return out;
  }
  // Scalars are rebuilt by their exact type, so a revision too large for a signed 64-bit integer
  // stays unsigned. Null takes the default branch.
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::number_unsigned:
      return value.get<uint64_t>();
    case nlohmann::json::value_t::number_integer:
      return value.get<int64_t>();
    case nlohmann::json::value_t::number_float:
      return value.get<double>();
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    default:
      return nullptr;
  }
}

// The order of the assignments has no effect, since the object sorts its keys. The two optional
// fields leave their key out when unset instead of writing null.
nlohmann::json sorted_memory_item(const store::MemoryItem& item) {
  nlohmann::json out = nlohmann::json::object();
  out["created_at"] = item.created_at;
  out["id"] = item.id;
  out["kind"] = std::string(store::memory_kind_text(item.kind));
  out["source"] = item.source;
  if (item.state_key) out["state_key"] = *item.state_key;
  if (item.status) out["status"] = std::string(store::memory_status_text(*item.status));
  out["text"] = item.text;
  out["updated_at"] = item.updated_at;
  return out;
}

}  // namespace

base::ReadResult<SyncChatItem> read_sync_chat_item(const base::JsonValue& value) {
  // Only an object has members to rename; for other kinds as_object would not fit, so read_record
  // decides the outcome on the untouched value.
  if (!value.is_object()) {
    return base::read_record<SyncChatItem>(value, "struct SyncChatItem", sync_chat_item_fields(), SyncChatItem{});
  }
  // "text" is the older name of "content": read it as that key, so a record with both
  // fails as a repeated "content".
  base::JsonValue renamed = value;
  // Works on a copy because the caller's value is const: {"text": "hi"} is read as {"content":
  // "hi"}.
  for (base::JsonMember& member : renamed.as_object()) {
    if (member.key == "text") member.key = "content";
  }
  return base::read_record<SyncChatItem>(renamed, "struct SyncChatItem", sync_chat_item_fields(), SyncChatItem{});
}

base::ReadResult<SyncSettings> read_sync_settings(const base::JsonValue& value) {
  return base::read_record<SyncSettings>(value, "struct SyncSettings", sync_settings_fields(), SyncSettings{});
}

// Starts from an empty record, so a key the relay leaves out keeps its empty list or text.
base::ReadResult<SyncState> read_sync_state(const base::JsonValue& value) {
  return base::read_record<SyncState>(value, "struct SyncState", sync_state_fields(), SyncState{});
}

base::ReadResult<SyncGetResponse> read_sync_get_response(const base::JsonValue& value) {
  return base::read_record<SyncGetResponse>(value, "struct SyncGetResponse", sync_get_response_fields(),
                                            SyncGetResponse{});
}

// A stored item has no id to pass on, hence the nullopt. The values go by position, and as most of
// them are strings, a change of the field order would compile and mix them up.
SyncChatItem sync_chat_item_from(const store::ChatHistoryItem& item) {
  return SyncChatItem{std::nullopt, item.role, item.text, item.ts};
}

// The id is dropped here, so an item pulled from the cloud and stored comes back without one in
// the next snapshot.
store::ChatHistoryItem chat_history_item_from(const SyncChatItem& item) {
  return store::ChatHistoryItem{item.role, item.content, item.ts};
}

// Picks the four synced fields; the rest of the settings record never enters the exchange.
SyncSettings sync_settings_from(const store::Settings& settings) {
  return SyncSettings{settings.nickname, settings.soul, settings.soul_preset, settings.settings_updated_at};
}

// The run measures this text against its size limit to decide whether old chat items must go, so a
// change of what is written here also moves that point.
nlohmann::ordered_json sync_state_json(const SyncState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["memories"] = store::memory_items_to_json(state.memories);
  nlohmann::ordered_json chats = nlohmann::ordered_json::array();
  for (const SyncChatItem& item : state.chat_history) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    if (item.id) entry["id"] = *item.id;
    entry["role"] = item.role;
    entry["content"] = item.content;
    entry["ts"] = item.ts;
    chats.push_back(std::move(entry));
  }
  out["chat_history"] = std::move(chats);
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  settings["nickname"] = state.settings.nickname;
  settings["soul"] = state.settings.soul;
  settings["soul_preset"] = state.settings.soul_preset;
  settings["settings_updated_at"] = state.settings.settings_updated_at;
  out["settings"] = std::move(settings);
  out["deleted_memory_ids"] = state.deleted_memory_ids;
  out["chat_cleared_at"] = state.chat_cleared_at;
  return out;
}

// Built in the sorting json type first, so the order of the lines here does not matter, and turned
// into an ordered_json only at the end.
nlohmann::ordered_json sync_put_body(uint64_t base_revision, const SyncState& state) {
  nlohmann::json synced = nlohmann::json::object();
  synced["chat_cleared_at"] = state.chat_cleared_at;
  nlohmann::json chats = nlohmann::json::array();
  for (const SyncChatItem& item : state.chat_history) {
    nlohmann::json entry = nlohmann::json::object();
    entry["content"] = item.content;
    if (item.id) entry["id"] = *item.id;
    entry["role"] = item.role;
    entry["ts"] = item.ts;
    chats.push_back(std::move(entry));
  }
  synced["chat_history"] = std::move(chats);
  synced["deleted_memory_ids"] = state.deleted_memory_ids;
  nlohmann::json memories = nlohmann::json::array();
  for (const store::MemoryItem& item : state.memories) memories.push_back(sorted_memory_item(item));
  synced["memories"] = std::move(memories);
  // A braced list made up of pairs that each start with a string becomes an object, not an array.
  synced["settings"] = {{"nickname", state.settings.nickname},
                        {"settings_updated_at", state.settings.settings_updated_at},
                        {"soul", state.settings.soul},
                        {"soul_preset", state.settings.soul_preset}};
  nlohmann::json body = nlohmann::json::object();
  // Names the revision this state was built on. When the relay answers 409, the run merges the
  // cloud's state and sends again with the newer revision.
  body["base_revision"] = base_revision;
  body["state"] = std::move(synced);
  return in_sorted_order(body);
}

}  // namespace tidemote::sync
