/*
 * Turns the conversation into versioned JSON and back. Reading goes from parsed text through the
 * field tables to records; append_chat_message builds a new list and hands it to
 * replace_chat_items, which saves it before adopting it. Nothing here takes the chat lock, so
 * callers that share a store must hold it.
 */
#include "store/chat_history.h"

#include <algorithm>

#include "base/json_write.h"
#include "base/time_text.h"
#include "store/atomic_file.h"
#include "store/damaged_file.h"
#include "store/file_text.h"
#include "store/versioned_file.h"

namespace tidemote::store {
namespace {

// One text for each step that can fail, matched by position: read, parse, unsupported version,
// serialise, folder creation, temporary write, rename. Swapping two would make an error name the
// wrong step.
constexpr VersionedFileWords chat_history_words = {
    "读聊天记录失败",     "聊天记录解析失败",       "聊天记录版本不受支持", "聊天记录序列化失败",
    "建聊天记录目录失败", "写聊天记录临时文件失败", "聊天记录改名失败",
};

}  // namespace
namespace {

// The table is built on first use and then shared; initialisation of a local static is
// thread-safe.
const std::vector<base::FieldReader<ChatHistoryItem>>& chat_history_item_fields() {
  static const std::vector<base::FieldReader<ChatHistoryItem>> fields = {
      base::field("role", &ChatHistoryItem::role, base::read_text, true),
      base::field("text", &ChatHistoryItem::text, base::read_text, true),
      base::field("ts", &ChatHistoryItem::ts, base::read_text, true),
  };
  return fields;
}

// Gives the list reader the one-argument shape the field table needs, with every element going
// through read_chat_history_item.
base::ReadResult<std::vector<ChatHistoryItem>> read_chat_history_items(const base::JsonValue& value) {
  return base::read_list<ChatHistoryItem>(value, read_chat_history_item);
}

const std::vector<base::FieldReader<ChatHistoryFile>>& chat_history_file_fields() {
  static const std::vector<base::FieldReader<ChatHistoryFile>> fields = {
      base::field("version", &ChatHistoryFile::version, base::read_u32, true),
      base::field("items", &ChatHistoryFile::items, read_chat_history_items),
  };
  return fields;
}

}  // namespace

base::ReadResult<ChatHistoryItem> read_chat_history_item(const base::JsonValue& value) {
  return read_record<ChatHistoryItem>(value, "struct ChatHistoryItem", chat_history_item_fields(), ChatHistoryItem{});
}

base::ReadResult<ChatHistoryFile> read_chat_history_file(const base::JsonValue& value) {
  return read_record<ChatHistoryFile>(value, "struct ChatHistoryFile", chat_history_file_fields(), ChatHistoryFile{});
}

// Fails at two levels: text that is not JSON returns the parser's error, and JSON of the wrong
// shape returns the record reader's. load_chat_history passes this function on as the reader for
// the whole file.
base::ReadResult<ChatHistoryFile> read_chat_history_file_json(std::string_view text) {
  auto value = base::parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_chat_history_file(*value);
}

// ordered_json keeps insertion order, so the keys come out as role, text, ts instead of sorted.
// Starting from array() makes an empty history [] and not null.
nlohmann::ordered_json chat_history_items_to_json(const std::vector<ChatHistoryItem>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const ChatHistoryItem& item : items) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["role"] = item.role;
    entry["text"] = item.text;
    entry["ts"] = item.ts;
    out.push_back(std::move(entry));
  }
  return out;
}

// Uses the same version and item conversion as the saves, but touches no file.
std::expected<std::string, std::string> chat_history_file_text(const std::vector<ChatHistoryItem>& items) {
  return versioned_file_text(chat_history_file_version, chat_history_items_to_json(items));
}

std::filesystem::path chat_history_path(const std::filesystem::path& data_folder) {
  return data_folder / "tidemote" / "chat_history.json";
}

std::expected<ChatHistoryStore, std::string> load_chat_history(const std::filesystem::path& path) {
  auto file = load_versioned_file(path, chat_history_file_version, &read_chat_history_file_json, chat_history_words);
  if (!file) return std::unexpected(file.error());
  // The path is kept even when there was no file, so that a later save knows where to create it.
  return ChatHistoryStore{path, *file ? std::move((*file)->items) : std::vector<ChatHistoryItem>{}};
}

std::expected<void, std::string> save_chat_history(const ChatHistoryStore& store) {
  return save_versioned_file(store.path, chat_history_file_version, chat_history_items_to_json(store.items),
                             chat_history_words);
}

std::expected<void, std::string> replace_chat_items(ChatHistoryStore& store, std::vector<ChatHistoryItem> items) {
  // Serialised from the incoming list, not from the store, so a failed save can return with
  // store.items untouched.
  auto saved =
      save_versioned_file(store.path, chat_history_file_version, chat_history_items_to_json(items), chat_history_words);
  if (!saved) return saved;
  store.items = std::move(items);
  return {};
}

std::expected<void, std::string> append_chat_message(ChatHistoryStore& store, std::string_view role,
                                                     std::string_view text, const base::Clock& clock) {
  // Leaves room for the new message: with 200 stored, kept is 199 and the oldest one drops out;
  // with 3 stored, all 3 stay and the list grows to 4. The minimum also keeps the iterator
  // arithmetic below from reaching before the first item.
  const std::size_t kept = std::min(store.items.size(), chat_history_limit - 1);
  // A separate list, because the store's own must stay as it is until the save has succeeded.
  std::vector<ChatHistoryItem> items;
  items.reserve(kept + 1);
  items.insert(items.end(), store.items.end() - static_cast<std::ptrdiff_t>(kept), store.items.end());
  items.push_back(ChatHistoryItem{std::string(role), std::string(text), base::now_iso(clock)});
  return replace_chat_items(store, std::move(items));
}

std::expected<ChatHistoryStore, std::string> open_chat_history_at_start(const std::filesystem::path& path,
                                                                        const base::Clock& clock,
                                                                        std::ostream& error_stream) {
  auto loaded = load_chat_history(path);
  if (loaded) return loaded;
  // Computed once, so that the rename and the fallback name below use the same stamp even if the
  // second changes in between.
  const std::string stamp = base::format_local(clock, clock.now(), "%Y%m%d%H%M%S");
  // A failed rename is not fatal here: the second load below tells whether the
  // damaged file is still in the way.
  const std::filesystem::path backup = set_aside_damaged_file(path, stamp).value_or(damaged_backup_path(path, stamp));
  error_stream << "[tidemote] 打开聊天记录失败 (" << loaded.error() << ")，已备份到 " << backup.string()
               << "，用空库启动\n";
  // With the damaged file out of the way this finds nothing and yields an empty history. If the
  // file is still there and still unreadable, its error goes to the caller.
  return load_chat_history(path);
}

}  // namespace tidemote::store
