#pragma once
// The two versioned stores (memory.json, chat_history.json) share one file shape,
// {"version": 1, "items": [...]}, one way of reading it and one atomic write; only the
// words that name the store in their error texts differ.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "store/file_text.h"

namespace tidemote::store {

// How a store's errors name it: "读{read}失败: ", "{parse}解析失败: " and so on.
struct VersionedFileWords {
  std::string_view read;             // 读聊天记录失败
  std::string_view parse;            // 聊天记录解析失败
  std::string_view version;          // 聊天记录版本不受支持
  std::string_view serialise;        // 聊天记录序列化失败
  std::string_view create_folder;    // 建聊天记录目录失败
  std::string_view write_temporary;  // 写聊天记录临时文件失败
  std::string_view replace;          // 聊天记录改名失败
};

// The file's whole text, version 1, pretty-printed.
std::expected<std::string, std::string> versioned_file_text(uint32_t version, const nlohmann::ordered_json& items);

// Writes the items atomically; the error text names the stage that failed.
std::expected<void, std::string> save_versioned_file(const std::filesystem::path& path, uint32_t version,
                                                     const nlohmann::ordered_json& items,
                                                     const VersionedFileWords& words);

// Reads the file with `reader`; no file gives nullopt. A file of another version is
// refused with a text that names it.
template <typename File>
std::expected<std::optional<File>, std::string> load_versioned_file(const std::filesystem::path& path, uint32_t version,
                                                                    base::ReadResult<File> (*reader)(std::string_view),
                                                                    const VersionedFileWords& words) {
  auto text = read_file_text(path);
  if (!text) {
    if (text.error().missing) return std::optional<File>();
    return std::unexpected(std::string(words.read) + ": " + text.error().message);
  }
  auto file = reader(*text);
  if (!file) return std::unexpected(std::string(words.parse) + ": " + file.error());
  if (file->version != version) {
    return std::unexpected(std::string(words.version) + ": v" + std::to_string(file->version) + "（当前 v" +
                           std::to_string(version) + "）");
  }
  return std::optional<File>(std::move(*file));
}

}  // namespace tidemote::store
