#pragma once
// Reading a store file whole, telling "not there" apart from every other failure:
// only a missing file may be replaced by a fresh one.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace tidemote::store {

struct FileReadError {
  // True only when the file does not exist.
  bool missing = false;
  // The system's error text, or the UTF-8 complaint.
  std::string message;
};

// Far more than any store holds (every list is capped: 200 chat items of at most
// 8000 characters is under 10 MiB even fully escaped); a larger file is damaged.
inline constexpr std::size_t store_file_size_limit = 16u << 20;

// The file's bytes, which must be UTF-8. Only a regular file (a link to one is
// followed) is read, opening never blocks (a FIFO in its place is an error, not a
// hang), and a file above `size_limit` is refused unread.
std::expected<std::string, FileReadError> read_file_text(const std::filesystem::path& path,
                                                         std::size_t size_limit = store_file_size_limit);

}  // namespace tidemote::store
