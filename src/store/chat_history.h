#pragma once
// The last 200 turns of the conversation (chat_history.json in the data folder's
// "tidemote" folder): records, reading rules, the atomic save, appending, and the
// start-up opening that sets a damaged file aside.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/json_value.h"

namespace tidemote::store {

struct ChatHistoryItem {
  std::string role;
  std::string text;
  std::string ts;
  friend bool operator==(const ChatHistoryItem&, const ChatHistoryItem&) = default;
};

inline constexpr uint32_t chat_history_file_version = 1;
inline constexpr std::size_t chat_history_limit = 200;
// The longest chat content kept, in characters (code points): a reply is cut to it as
// it arrives, and the sync cuts every item it merges to it.
inline constexpr std::size_t chat_content_limit = 8000;

struct ChatHistoryFile {
  uint32_t version = chat_history_file_version;
  std::vector<ChatHistoryItem> items;
};

struct ChatHistoryStore {
  std::filesystem::path path;
  std::vector<ChatHistoryItem> items;
};

base::ReadResult<ChatHistoryItem> read_chat_history_item(const base::JsonValue& value);
base::ReadResult<ChatHistoryFile> read_chat_history_file(const base::JsonValue& value);
base::ReadResult<ChatHistoryFile> read_chat_history_file_json(std::string_view text);

nlohmann::ordered_json chat_history_items_to_json(const std::vector<ChatHistoryItem>& items);
// The exact bytes of chat_history.json.
std::expected<std::string, std::string> chat_history_file_text(const std::vector<ChatHistoryItem>& items);

// <data folder>/tidemote/chat_history.json
std::filesystem::path chat_history_path(const std::filesystem::path& data_folder);

// A missing file is an empty history; any other failure is an error text.
std::expected<ChatHistoryStore, std::string> load_chat_history(const std::filesystem::path& path);
// Atomic save of what the store holds; call it with the chat lock held.
std::expected<void, std::string> save_chat_history(const ChatHistoryStore& store);
// Every change of the history goes through here: `items` are saved and become the
// store's content only once they are on disk. After a failed save the store still
// holds what the file holds, and the error says why. Call it with the chat lock held.
std::expected<void, std::string> replace_chat_items(ChatHistoryStore& store, std::vector<ChatHistoryItem> items);
// Appends {role, text, now}, keeps the newest 200 and saves. A message whose save
// fails is not kept.
std::expected<void, std::string> append_chat_message(ChatHistoryStore& store, std::string_view role,
                                                     std::string_view text, const base::Clock& clock);

// Start-up opening: a file that fails to load is renamed to
// chat_history.json.corrupt-<local time> (never over an existing backup), one line
// goes to `error_stream`, and the history is loaded again. An error means start-up
// stops with "空聊天记录库也打不开" and this text.
std::expected<ChatHistoryStore, std::string> open_chat_history_at_start(const std::filesystem::path& path,
                                                                        const base::Clock& clock,
                                                                        std::ostream& error_stream);

}  // namespace tidemote::store
