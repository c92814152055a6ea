#pragma once
// The memories the pet has learned (memory.json in the data folder's "tidemote"
// folder): records, reading rules, the file and its atomic save, ids and the
// character pairs used for recall.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/json_value.h"

namespace tidemote::store {

enum class MemoryKind { fact, preference, event, state, unknown };
enum class MemoryStatus { open, resolved };

std::string_view memory_kind_text(MemoryKind kind);
std::string_view memory_status_text(MemoryStatus status);
// "fact", "preference", "event", "state"; any other text is unknown. Also the
// object form {"fact": null}.
base::ReadResult<MemoryKind> read_memory_kind(const base::JsonValue& value);
// "open" or "resolved"; anything else is an error.
base::ReadResult<MemoryStatus> read_memory_status(const base::JsonValue& value);
// null means none.
base::ReadResult<std::optional<MemoryStatus>> read_optional_memory_status(const base::JsonValue& value);

struct MemoryItem {
  std::string id;
  std::string text;
  MemoryKind kind = MemoryKind::unknown;
  std::string created_at;
  std::string updated_at;
  std::string source;
  std::optional<MemoryStatus> status;
  std::optional<std::string> state_key;

  friend bool operator==(const MemoryItem&, const MemoryItem&) = default;
};

inline constexpr uint32_t memory_file_version = 1;

struct MemoryFile {
  uint32_t version = memory_file_version;
  std::vector<MemoryItem> items;
};

struct MemoryStore {
  std::filesystem::path path;
  std::vector<MemoryItem> items;
};

base::ReadResult<MemoryItem> read_memory_item(const base::JsonValue& value);
// A list of items (the cloud state's memories).
base::ReadResult<std::vector<MemoryItem>> read_memory_items_from_value(const base::JsonValue& value);
// memory.json's record.
base::ReadResult<MemoryFile> read_memory_file(const base::JsonValue& value);
base::ReadResult<MemoryFile> read_memory_file_json(std::string_view text);

nlohmann::ordered_json memory_item_to_json(const MemoryItem& item);
nlohmann::ordered_json memory_items_to_json(const std::vector<MemoryItem>& items);
// The compact array of get_memories and the sync upload.
std::expected<std::string, std::string> write_memory_items_json(const std::vector<MemoryItem>& items);
// The exact bytes of memory.json.
std::expected<std::string, std::string> memory_file_text(const std::vector<MemoryItem>& items);

// <data folder>/tidemote/memory.json
std::filesystem::path memory_file_path(const std::filesystem::path& data_folder);

// A missing file is an empty store; any other failure is an error text.
std::expected<MemoryStore, std::string> load_memory_file(const std::filesystem::path& path);
// Atomic save of what the store holds; call it with the memory lock held.
std::expected<void, std::string> save_memory_file(const MemoryStore& store);
// Every change of the memories goes through here: `items` are saved and become the
// store's content only once they are on disk. After a failed save the store still
// holds what the file holds, and the error says why. Call it with the memory lock held.
std::expected<void, std::string> replace_memory_items(MemoryStore& store, std::vector<MemoryItem> items);

// "mem-{nanoseconds since 1970}-{counter}", the counter taken and incremented.
std::string new_memory_id(const base::Clock& clock, std::atomic<uint64_t>& counter);
// The same with the process-wide counter.
std::string new_memory_id(const base::Clock& clock);

using CharBigram = std::pair<char32_t, char32_t>;
// Every pair of neighbouring code points, each pair once.
std::set<CharBigram> char_bigrams(std::string_view text);

}  // namespace tidemote::store
