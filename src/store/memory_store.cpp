/*
 * Maps memories between records and JSON, loads and saves them through the shared versioned-file
 * helpers, and makes ids and character pairs. Reading is built in layers, from enumeration values
 * to items to the whole file, and an error in a value's reader comes back as text. Writing goes
 * through memory_items_to_json in each case, so the file, the panel and the sync upload show an
 * item in the same form. Nothing here takes a lock: the store is shared, and its callers must
 * guard it.
 */
#include "store/memory_store.h"

#include <array>

#include "base/code_points.h"
#include "base/json_write.h"
#include "store/atomic_file.h"
#include "store/file_text.h"
#include "store/versioned_file.h"

namespace tidemote::store {
namespace {

// These are matched by position with the members of VersionedFileWords, so a text that moves ends
// up describing another failure.
constexpr VersionedFileWords memory_words = {
    "读记忆文件失败", "记忆文件解析失败",   "记忆文件版本不受支持", "记忆序列化失败",
    "建记忆目录失败", "写记忆临时文件失败", "记忆文件改名失败",
};

// One table serves both directions, which keeps the written and the accepted names the same. A new
// kind needs a row here; without it, memory_kind_text writes "unknown" and the kind is lost on the
// next load.
constexpr std::array<std::pair<MemoryKind, std::string_view>, 5> kind_texts = {{
    {MemoryKind::fact, "fact"},
    {MemoryKind::preference, "preference"},
    {MemoryKind::event, "event"},
    {MemoryKind::state, "state"},
    {MemoryKind::unknown, "unknown"},
}};

// The name of a unit enumeration value: a string, or an object whose only key is
// the name and whose value is null.
base::ReadResult<std::string> read_unit_variant_name(const base::JsonValue& value) {
  if (value.is_string()) return value.as_string();
  if (value.is_object()) {
    const base::JsonValue::Object& members = value.as_object();
    // An empty object is refused here too, so front() below has an element to look at.
    if (members.size() != 1) return std::unexpected(base::invalid_value(value, "map with a single key"));
    // {"fact": null} yields "fact", while {"fact": 1} is an error, because a plain enumeration
    // value carries no data.
    if (!members.front().value.is_null())
      return std::unexpected(base::invalid_type(members.front().value, "unit variant"));
    return members.front().key;
  }
  return std::unexpected(base::invalid_type(value, "string or map"));
}

const std::vector<base::FieldReader<MemoryItem>>& memory_item_fields() {
  // Built on the first call and then shared; C++ makes this initialisation happen once even when
  // several threads arrive together.
  static const std::vector<base::FieldReader<MemoryItem>> fields = {
      base::field("id", &MemoryItem::id, base::read_text, true),
      base::field("text", &MemoryItem::text, base::read_text, true),
      base::field("kind", &MemoryItem::kind, store::read_memory_kind, true),
      base::field("created_at", &MemoryItem::created_at, base::read_text, true),
      base::field("updated_at", &MemoryItem::updated_at, base::read_text, true),
      base::field("source", &MemoryItem::source, base::read_text, true),
      base::field("status", &MemoryItem::status, store::read_optional_memory_status),
      base::field("state_key", &MemoryItem::state_key, base::read_optional_text),
  };
  return fields;
}

const std::vector<base::FieldReader<MemoryFile>>& memory_file_fields() {
  static const std::vector<base::FieldReader<MemoryFile>> fields = {
      base::field("version", &MemoryFile::version, base::read_u32, true),
      base::field("items", &MemoryFile::items, store::read_memory_items_from_value),
  };
  return fields;
}

}  // namespace

// The returned view points at a string literal, so it stays valid for the whole run.
std::string_view memory_kind_text(MemoryKind kind) {
  for (const auto& [value, text] : kind_texts) {
    if (value == kind) return text;
  }
  return "unknown";
}

std::string_view memory_status_text(MemoryStatus status) { return status == MemoryStatus::open ? "open" : "resolved"; }

base::ReadResult<MemoryKind> read_memory_kind(const base::JsonValue& value) {
  auto name = read_unit_variant_name(value);
  if (!name) return std::unexpected(std::move(name.error()));
  for (const auto& [kind, text] : kind_texts) {
    if (text == *name) return kind;
  }
  // A kind this code does not know is no error, so the item can still be read. Its original name
  // is not kept: "goal" is read as unknown and would be saved as "unknown".
  return MemoryKind::unknown;
}

base::ReadResult<MemoryStatus> read_memory_status(const base::JsonValue& value) {
  auto name = read_unit_variant_name(value);
  if (!name) return std::unexpected(std::move(name.error()));
  if (*name == "open") return MemoryStatus::open;
  if (*name == "resolved") return MemoryStatus::resolved;
  // Unlike a kind, a status has no catch-all value, so a strange name is reported instead of being
  // replaced.
  return std::unexpected("unknown variant `" + *name + "`, expected `open` or `resolved`");
}

base::ReadResult<std::optional<MemoryStatus>> read_optional_memory_status(const base::JsonValue& value) {
  // null has to be caught here, because read_memory_status takes only a string or an object and
  // would refuse it.
  if (value.is_null()) return std::optional<MemoryStatus>();
  auto status = read_memory_status(value);
  if (!status) return std::unexpected(std::move(status.error()));
  return std::optional<MemoryStatus>(*status);
}

base::ReadResult<MemoryItem> read_memory_item(const base::JsonValue& value) {
  return read_record<MemoryItem>(value, "struct MemoryItem", memory_item_fields(), MemoryItem{});
}

base::ReadResult<std::vector<MemoryItem>> read_memory_items_from_value(const base::JsonValue& value) {
  return base::read_list<MemoryItem>(value, read_memory_item);
}

base::ReadResult<MemoryFile> read_memory_file(const base::JsonValue& value) {
  return read_record<MemoryFile>(value, "struct MemoryFile", memory_file_fields(), MemoryFile{});
}

base::ReadResult<MemoryFile> read_memory_file_json(std::string_view text) {
  auto value = base::parse_json(text);
  // Text that is not JSON and JSON that is not a valid record both come back as a plain error
  // text, so the caller cannot tell them apart by type.
  if (!value) return std::unexpected(std::move(value.error()));
  return read_memory_file(*value);
}

nlohmann::ordered_json memory_item_to_json(const MemoryItem& item) {
  // Starts as an ordered object, so the keys appear in the order they are assigned below.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = item.id;
  out["text"] = item.text;
  out["kind"] = memory_kind_text(item.kind);
  out["created_at"] = item.created_at;
  out["updated_at"] = item.updated_at;
  out["source"] = item.source;
  // An absent status or state_key is left out of the object, not written as null; the reader
  // accepts null as well.
  if (item.status) out["status"] = memory_status_text(*item.status);
  if (item.state_key) out["state_key"] = *item.state_key;
  return out;
}

nlohmann::ordered_json memory_items_to_json(const std::vector<MemoryItem>& items) {
  // Made an array explicitly, so an empty list is written as [] and not as null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const MemoryItem& item : items) out.push_back(memory_item_to_json(item));
  return out;
}

std::expected<std::string, std::string> write_memory_items_json(const std::vector<MemoryItem>& items) {
  return base::write_compact(memory_items_to_json(items));
}

std::expected<std::string, std::string> memory_file_text(const std::vector<MemoryItem>& items) {
  // Takes the same version constant and item JSON as save_memory_file, so both start from the same
  // content.
  return versioned_file_text(memory_file_version, memory_items_to_json(items));
}

std::filesystem::path memory_file_path(const std::filesystem::path& data_folder) {
  return data_folder / "tidemote" / "memory.json";
}

std::expected<MemoryStore, std::string> load_memory_file(const std::filesystem::path& path) {
  auto file = load_versioned_file(path, memory_file_version, &read_memory_file_json, memory_words);
  if (!file) return std::unexpected(file.error());
  // The path is kept even when no file was found, since the first save needs to know where to
  // write. An empty result from the loader becomes an empty list, not an error.
  return MemoryStore{path, *file ? std::move((*file)->items) : std::vector<MemoryItem>{}};
}

std::expected<void, std::string> save_memory_file(const MemoryStore& store) {
  return save_versioned_file(store.path, memory_file_version, memory_items_to_json(store.items), memory_words);
}

std::expected<void, std::string> replace_memory_items(MemoryStore& store, std::vector<MemoryItem> items) {
  // The JSON comes from the new items while the store still holds the old ones; moving them in
  // before the save would lose the old list when writing fails.
  auto saved = save_versioned_file(store.path, memory_file_version, memory_items_to_json(items), memory_words);
  if (!saved) return saved;
  store.items = std::move(items);
  return {};
}

std::string new_memory_id(const base::Clock& clock, std::atomic<uint64_t>& counter) {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number in the
  // unsigned type; 0 is used instead.
  const uint64_t stamp = nanoseconds < 0 ? 0 : static_cast<uint64_t>(nanoseconds);
  // fetch_add returns the value before the increment and is atomic, so two threads at the same
  // nanosecond still get different ids. With the clock at 5 ns and the counter at 7 the id is
  // mem-5-7, and the next one ends in 8.
  const uint64_t sequence = counter.fetch_add(1);
  return "mem-" + std::to_string(stamp) + "-" + std::to_string(sequence);
}

std::string new_memory_id(const base::Clock& clock) {
  // The counter starts again at 0 in each process, so ids from different runs are kept apart by
  // their time part alone.
  static std::atomic<uint64_t> process_counter{0};
  return new_memory_id(clock, process_counter);
}

std::set<CharBigram> char_bigrams(std::string_view text) {
  const std::vector<char32_t> points = base::code_points(text);
  std::set<CharBigram> pairs;
  // Starting at 1 pairs each code point with the one before it, and gives an empty set for a text
  // of fewer than two. "abab" yields (a,b), (b,a) and (a,b) again, of which the set keeps two.
  // Letter case and spaces count as they stand.
  for (std::size_t i = 1; i < points.size(); ++i) pairs.emplace(points[i - 1], points[i]);
  return pairs;
}

}  // namespace tidemote::store
