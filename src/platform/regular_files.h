#pragma once
// Whole-file reads and writes of a place below a folder, reached one name at a
// time without following any link, never blocking on a FIFO or device: only
// regular files are read or written. A folder or file swapped for a link after
// the caller checked the place is refused (`through_link`), not followed; so is a
// regular file with more than one name, since a hard link may lead out of the folder.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tidemote::platform {

struct FileProblem {
  enum class Kind { system, is_directory, not_regular, too_large, through_link };
  Kind kind = Kind::system;
  std::string text;   // the system's error text for `system`
  uint64_t size = 0;  // the file's size for `too_large`
};

// `below` is relative to `root` and holds no "..". `root` itself is trusted as given.

// Reads at most `limit` bytes; a larger file is `too_large` (judged by its size, and
// again by what reading finds, so a growing file never yields more than `limit`).
std::expected<std::string, FileProblem> read_regular_file(const std::filesystem::path& root,
                                                          const std::filesystem::path& below, uint64_t limit);
// Replaces the content of a regular file, creating it and its missing folders
// (those with exactly `folder_mode`).
std::expected<void, FileProblem> write_regular_file(const std::filesystem::path& root,
                                                    const std::filesystem::path& below, std::string_view content,
                                                    mode_t folder_mode);
// Creates an empty file and its missing folders; an existing name of any kind, a
// link too, is a system error.
std::expected<void, FileProblem> create_new_file(const std::filesystem::path& root, const std::filesystem::path& below,
                                                 mode_t folder_mode);

struct FolderEntry {
  enum class Kind { folder, link, regular, other };
  std::string name;  // as the system holds it, not necessarily UTF-8
  Kind kind = Kind::other;
  uint64_t size = 0;  // a link's own size; 0 for other kinds than link and regular
};

// The names directly inside the folder, unsorted.
std::expected<std::vector<FolderEntry>, FileProblem> list_folder(const std::filesystem::path& root,
                                                                 const std::filesystem::path& below);

}  // namespace tidemote::platform
