/*
 * Loads, builds and saves the relay connection record. On loading, the file's text becomes a
 * record with the sealed token still apart, the token is opened, and an address from the
 * environment replaces the file's in memory, while stored_relay_url carries the address as read so
 * that a save can put it back. Saving turns the record into JSON with the token sealed and hands
 * the text to the atomic writer under a ticket. The loader uses that same save path for a new
 * file, a renewed key or a token found in clear text.
 */
#include "store/relay_config.h"

#include <algorithm>
#include <array>

#include "base/json_write.h"
#include "base/product.h"
#include "base/unicode_text.h"
#include "store/atomic_file.h"
#include "store/file_text.h"

namespace tidemote::store {
namespace {

// config.json's keys as they may appear in the file.
struct RelayConfigRecord {
  std::string relay_url;
  std::string device_id;
  // Read but not written: relay_config_file_text puts the token out only under
  // session_token_protected. When a file has both keys, load_relay_config goes by the protected
  // one.
  std::optional<std::string> session_token;
  std::optional<std::string> session_token_protected;
  std::string account_email;
  uint64_t sync_revision = 0;
  std::vector<std::string> deleted_memory_ids;
  std::string chat_cleared_at;
};

const std::vector<base::FieldReader<RelayConfigRecord>>& relay_config_fields() {
  static const std::vector<base::FieldReader<RelayConfigRecord>> fields = [] {
    // Row order matters: the assignment after the table picks session_token_protected by index 3,
    // so a row added or removed above it has to move that index too.
    std::vector<base::FieldReader<RelayConfigRecord>> table = {
        base::field("relay_url", &RelayConfigRecord::relay_url, base::read_text),
        base::field("device_id", &RelayConfigRecord::device_id, base::read_text),
        field("session_token", &RelayConfigRecord::session_token, base::read_optional_text),
        field("session_token_protected", &RelayConfigRecord::session_token_protected, base::read_optional_text),
        base::field("account_email", &RelayConfigRecord::account_email, base::read_text),
        field("sync_revision", &RelayConfigRecord::sync_revision, base::read_u64),
        field("deleted_memory_ids", &RelayConfigRecord::deleted_memory_ids, base::read_text_list),
        base::field("chat_cleared_at", &RelayConfigRecord::chat_cleared_at, base::read_text),
    };
    // The protected token has a key of its own but no place in the array form.
    table[3].in_array_form = false;
    return table;
  }();
  return fields;
}

}  // namespace

std::expected<void, std::string> save_relay_config(const RelayConfigLocation& location, const RelayConfig& config,
                                                   WriteTicket ticket) {
  // The whole text is ready before the file is touched, so a token that cannot be sealed leaves
  // config.json as it was.
  auto text = relay_config_file_text(config, location.key_folder);
  if (!text) return std::unexpected(std::move(text.error()));
  auto written = write_file_atomically(relay_config_path(location.data_folder), *text, ticket);
  if (written) return {};
  // A folder that cannot be made has a message of its own; failures at other stages are reported
  // as a failed write.
  if (written.error().stage == AtomicWriteError::Stage::create_folder) {
    return std::unexpected("建配置目录失败: " + written.error().message);
  }
  return std::unexpected("写中继配置失败: " + written.error().message);
}

// Leaves device_id and stored_relay_url empty; load_relay_config fills in both before it saves a
// new record.
RelayConfig relay_config_default() {
  RelayConfig config;
  config.relay_url = std::string(base::default_relay_base_url);
  return config;
}

std::filesystem::path relay_config_path(const std::filesystem::path& data_folder) {
  return data_folder / "tidemote" / "config.json";
}

base::ReadResult<RelayConfigFile> read_relay_config(const base::JsonValue& value) {
  RelayConfigRecord start;
  // A key missing from the file keeps the start value, so a file without relay_url gets the
  // built-in address.
  start.relay_url = std::string(base::default_relay_base_url);
  auto record = read_record<RelayConfigRecord>(value, "struct RelayConfig", relay_config_fields(), std::move(start));
  if (!record) return std::unexpected(std::move(record.error()));
  RelayConfigFile file;
  file.config.relay_url = std::move(record->relay_url);
  file.config.device_id = std::move(record->device_id);
  file.config.session_token = std::move(record->session_token);
  file.config.account_email = std::move(record->account_email);
  file.config.sync_revision = record->sync_revision;
  file.config.deleted_memory_ids = std::move(record->deleted_memory_ids);
  file.config.chat_cleared_at = std::move(record->chat_cleared_at);
  // Handed on still sealed, because opening it takes the key folder, which is known to
  // load_relay_config and not here.
  file.session_token_protected = std::move(record->session_token_protected);
  return file;
}

base::ReadResult<RelayConfigFile> read_relay_config_json(std::string_view text) {
  auto value = base::parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_relay_config(*value);
}

std::expected<std::string, std::string> new_device_id(const platform::RandomSource& random) {
  std::array<unsigned char, 16> bytes{};
  // No id is made when the source fails: the zeroed array would give the same id each time.
  if (auto filled = random(bytes); !filled) {
    return std::unexpected("could not retrieve random bytes for uuid: " + filled.error());
  }
  // The high four bits become 0100 and the low four stay random: 0xFF turns into 0x4F, so the
  // third group starts with 4.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  // The top two bits become 10: 0xFF turns into 0xBF and 0x00 into 0x80, so the fourth group
  // starts with 8, 9, a or b.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 9562 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 split the digits 8-4-4-4-12, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += hex[bytes[i] >> 4];
    id += hex[bytes[i] & 0x0F];
  }
  return id;
}

// Unset, malformed and blank values all give nullopt, so the caller keeps the file's address
// rather than taking an empty one.
std::optional<std::string> relay_url_override(const platform::Environment& environment) {
  const std::optional<std::string> value = environment("TIDEMOTE_RELAY_URL");
  if (!value || !base::is_valid_utf8(*value)) return std::nullopt;
  const std::string_view trimmed = base::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// "a/b//" becomes "a/b"; a text of slashes alone becomes empty.
std::string without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// An exact comparison with no trimming of its own, so pass relay_url as load_relay_config leaves
// it, with the slashes already cut.
bool is_mock_relay_url(std::string_view effective_relay_url) {
  return effective_relay_url == base::mock_relay_base_url;
}

// The order of steps matters: a refused key is dealt with before the token is opened,
// stored_relay_url is taken before the override, and saving comes last, when the record is
// complete. Failing to read, parse or first save the file ends the load; failing to renew the key
// or to save an existing record again does not.
std::expected<RelayConfig, RelayConfigLoadError> load_relay_config(const RelayConfigLocation& location,
                                                                   const platform::Environment& environment,
                                                                   const platform::RandomSource& random,
                                                                   std::string* key_notice) {
  const auto file_error = [](std::string message) {
    return std::unexpected(RelayConfigLoadError{RelayConfigLoadError::Cause::file, std::move(message)});
  };
  const std::filesystem::path path = relay_config_path(location.data_folder);
  RelayConfig config;
  bool is_new = false;
  bool token_in_clear_text = false;
  bool key_renewed = false;
  // A refused key file would make every later save fail: it is replaced at once,
  // keeping the login where the old key still opens it.
  const auto renew_refused_key = [&](std::optional<std::string_view> sealed) -> std::optional<std::string> {
    auto renewal = platform::renew_refused_secret_key(location.key_folder, sealed);
    if (!renewal) {
      if (key_notice) *key_notice = "密钥文件不可用，也换不了新的：" + renewal.error();
      return std::nullopt;
    }
    // Success with nothing inside means that no key was replaced: key_renewed stays false and the
    // notice is left alone.
    if (!*renewal) return std::nullopt;
    key_renewed = true;
    std::optional<std::string> opened = std::move((*renewal)->opened);
    if (key_notice) {
      *key_notice = "密钥文件被拒绝（" + (*renewal)->refusal + "），已换成新的私有密钥；" +
                    (!sealed  ? std::string(token_in_clear_text ? "登录已保留" : "没有要保留的登录")
                     : opened ? std::string("登录已保留")
                              : std::string("旧密钥打不开登录，需要重新登录"));
    }
    return opened;
  };
  auto text = read_file_text(path);
  if (!text && text.error().missing) {
    (void)renew_refused_key(std::nullopt);
    // Only a file that is not there gets a fresh record; an unreadable one stops
    // start-up rather than be replaced (it may hold the user's login).
    is_new = true;
    config = relay_config_default();
    auto device_id = new_device_id(random);
    if (!device_id) {
      return std::unexpected(
          RelayConfigLoadError{RelayConfigLoadError::Cause::random_source, std::move(device_id.error())});
    }
    config.device_id = std::move(*device_id);
  } else if (!text) {
    return file_error("读中继配置失败: " + text.error().message);
  } else {
    auto file = store::read_relay_config_json(*text);
    if (!file) return file_error("中继配置解析失败: " + file.error());
    config = std::move(file->config);
    // Has to be set before renew_refused_key runs, since its notice reads this flag to tell a kept
    // clear-text login from no login.
    token_in_clear_text = !file->session_token_protected && config.session_token;
    std::optional<std::string_view> sealed;
    if (file->session_token_protected) sealed = *file->session_token_protected;
    std::optional<std::string> opened = renew_refused_key(sealed);
    // After a renewal the text opened with the old key is used directly, because the key folder
    // now holds the new key; otherwise unprotect_secret opens the token.
    if (file->session_token_protected) {
      // A token that does not open (other account, lost key) means logged out.
      auto token = opened ? platform::Result<std::string>(std::move(*opened))
                          : platform::unprotect_secret(location.key_folder, *file->session_token_protected);
      // Cleared first, so a clear-text token standing beside the protected one is not used even
      // when the protected one fails to open. Opened bytes that are not valid UTF-8 also leave the
      // user logged out.
      config.session_token.reset();
      if (token && base::is_valid_utf8(*token)) config.session_token = std::move(*token);
    }
  }
  // Taken before the next two steps change relay_url. With "base/" in the file and "other//" as
  // the override, this keeps "base/" while relay_url ends as "other".
  config.stored_relay_url = config.relay_url;
  if (auto override_url = relay_url_override(environment)) config.relay_url = *override_url;
  config.relay_url = without_trailing_slashes(config.relay_url);
  // The new device id must reach the disk, or the next start would make a different one, so a
  // failed save here fails the load.
  if (is_new) {
    if (auto saved = save_relay_config(location, config); !saved) return file_error(std::move(saved.error()));
  }
  // A new record is left out because its save above came after the renewal.
  if (key_renewed && !is_new) {
    // The login goes back to disk under the new key (or, unreadable, is dropped).
    if (auto saved = save_relay_config(location, config); !saved && key_notice) *key_notice += "；" + saved.error();
  } else if (token_in_clear_text) {
    // An old file kept the token in clear text: protect it now rather than at some
    // later change. When that fails the file stays as it was and the user stays
    // logged in; the next save tries again.
    (void)save_relay_config(location, config);
  }
  return config;
}

std::expected<std::string, std::string> relay_config_file_text(const RelayConfig& config,
                                                               const std::filesystem::path& key_folder) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The stored address is blank on a record that has not gone through load_relay_config, such as
  // relay_config_default(); the effective one is written then.
  out["relay_url"] = base::trim(config.stored_relay_url).empty() ? config.relay_url : config.stored_relay_url;
  out["device_id"] = config.device_id;
  // Without a token the key is left out altogether, so saving a logged-out record removes the old
  // sealed token from the file.
  if (config.session_token) {
    auto sealed = platform::protect_secret(key_folder, *config.session_token);
    if (!sealed) return std::unexpected("配置序列化失败: " + sealed.error());
    out["session_token_protected"] = *sealed;
  }
  // Empty values are omitted here and below; reading the file back gives the same empty values
  // from the start record.
  if (!config.account_email.empty()) out["account_email"] = config.account_email;
  out["sync_revision"] = config.sync_revision;
  if (!config.deleted_memory_ids.empty()) out["deleted_memory_ids"] = config.deleted_memory_ids;
  if (!config.chat_cleared_at.empty()) out["chat_cleared_at"] = config.chat_cleared_at;
  auto text = base::write_pretty(out);
  if (!text) return std::unexpected("配置序列化失败: " + text.error());
  return text;
}

std::expected<void, std::string> save_relay_config(const RelayConfigLocation& location, const RelayConfig& config) {
  // The ticket is reserved before the text is built, so the time spent sealing the token does not
  // change this save's place in the write order.
  return save_relay_config(location, config, reserve_write(relay_config_path(location.data_folder)));
}

void remember_deleted_memory_ids(RelayConfig& config, const std::vector<std::string>& ids) {
  std::vector<std::string>& list = config.deleted_memory_ids;
  for (const std::string& id : ids) {
    // Each added id is in the list before the next lookup, so duplicates within `ids` are dropped
    // too. An id already listed keeps its old place.
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
  }
  // The oldest ids are at the front: 199 listed and 3 new make 202, and the first 2 go. The size
  // check also keeps the unsigned subtraction from wrapping.
  if (list.size() > deleted_memory_ids_limit) {
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - deleted_memory_ids_limit));
  }
}

}  // namespace tidemote::store
