#pragma once
// Reading a store file whole, telling "not there" apart from every other failure:
// only a missing file may be replaced by a fresh one.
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

// The file's bytes, which must be UTF-8.
std::expected<std::string, FileReadError> read_file_text(const std::filesystem::path& path);

}  // namespace tidemote::store
