#pragma once
// How this installation talks to the relay (config.json in the data folder's
// "tidemote" folder): the record, reading, the start-up load with a fresh device
// id and the TIDEMOTE_RELAY_URL override, and saving with the session token
// protected under the user's key (never in clear text).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/json_value.h"
#include "platform/os.h"
#include "store/atomic_file.h"

namespace tidemote::store {

inline constexpr std::size_t deleted_memory_ids_limit = 200;

struct RelayConfig {
  std::string relay_url;
  std::string device_id;
  std::optional<std::string> session_token;
  std::string account_email;
  uint64_t sync_revision = 0;
  std::vector<std::string> deleted_memory_ids;
  std::string chat_cleared_at;
  // relay_url as read from config.json, before the override and before trailing
  // slashes were cut; saving writes this back so an override never lands in the file.
  std::string stored_relay_url;

  friend bool operator==(const RelayConfig&, const RelayConfig&) = default;
};

// Where config.json and the key that protects the session token live.
struct RelayConfigLocation {
  std::filesystem::path data_folder;
  // The configuration folder: the token key is kept apart from config.json.
  std::filesystem::path key_folder;
};

RelayConfig relay_config_default();
// <data folder>/tidemote/config.json
std::filesystem::path relay_config_path(const std::filesystem::path& data_folder);

// config.json as read: the record plus the still protected token, if any.
struct RelayConfigFile {
  RelayConfig config;
  std::optional<std::string> session_token_protected;
};
base::ReadResult<RelayConfigFile> read_relay_config(const base::JsonValue& value);
base::ReadResult<RelayConfigFile> read_relay_config_json(std::string_view text);

// "550e8400-e29b-41d4-a716-446655440000"-style version 4 id from 16 random bytes.
std::expected<std::string, std::string> new_device_id(const platform::RandomSource& random);

// TIDEMOTE_RELAY_URL when set, valid UTF-8 and not blank: its trimmed value.
std::optional<std::string> relay_url_override(const platform::Environment& environment);
// Cuts every trailing '/'.
std::string without_trailing_slashes(std::string_view url);
// The local mock relay is in use exactly when the effective base URL is its address.
bool is_mock_relay_url(std::string_view effective_relay_url);

// Why config.json could not be loaded. Start-up names a file that cannot be read,
// parsed or first written as the relay configuration's failure; a random source that
// gives no bytes for a new device id stops it with that text alone.
struct RelayConfigLoadError {
  enum class Cause { file, random_source };
  Cause cause = Cause::file;
  std::string message;
};

// Loads config.json, or creates and saves a new record when (and only when) the
// file does not exist. The override and the slash cut are applied. A token found
// in clear text (an old file) is saved protected at once. A refused key file is
// replaced by a fresh one and the login saved again under it (when the old key
// still opens it); `key_notice` then gets one line saying so, for the user.
std::expected<RelayConfig, RelayConfigLoadError> load_relay_config(const RelayConfigLocation& location,
                                                                   const platform::Environment& environment,
                                                                   const platform::RandomSource& random,
                                                                   std::string* key_notice = nullptr);

// The exact bytes of config.json; the token is protected with the key in
// `key_folder`. Fails (and nothing is written) when protection fails.
std::expected<std::string, std::string> relay_config_file_text(const RelayConfig& config,
                                                               const std::filesystem::path& key_folder);
std::expected<void, std::string> save_relay_config(const RelayConfigLocation& location, const RelayConfig& config);
// The same for a copy whose place in the write order was reserved (reserve_write on
// relay_config_path) while the record was still locked.
std::expected<void, std::string> save_relay_config(const RelayConfigLocation& location, const RelayConfig& config,
                                                   WriteTicket ticket);

// Adds ids not yet listed, keeping the newest 200.
void remember_deleted_memory_ids(RelayConfig& config, const std::vector<std::string>& ids);

}  // namespace tidemote::store
