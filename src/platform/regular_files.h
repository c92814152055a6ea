#pragma once
// Whole-file reads and writes that never follow a link in the last component and
// never block on a FIFO or device: only regular files are read or written.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tidemote::platform {

struct FileProblem {
  enum class Kind { system, is_directory, not_regular, too_large };
  Kind kind = Kind::system;
  std::string text;   // the system's error text for `system`
  uint64_t size = 0;  // the file's size for `too_large`
};

// Reads at most `limit` bytes; a larger file is `too_large` (judged by its size, and
// again by what reading finds, so a growing file never yields more than `limit`).
std::expected<std::string, FileProblem> read_regular_file(const std::filesystem::path& path, uint64_t limit);
// Replaces the content of a regular file, creating it when missing.
std::expected<void, FileProblem> write_regular_file(const std::filesystem::path& path, std::string_view content);
// Creates an empty file; an existing name of any kind, a link too, is a system error.
std::expected<void, FileProblem> create_new_file(const std::filesystem::path& path);

}  // namespace tidemote::platform
