#pragma once
// Every store file is replaced whole: the bytes go to "<name>.json.tmp" in the same
// folder (created 0600), are flushed to disk, and the temporary file is renamed
// over the target; then the folder itself is flushed. A crash at any moment leaves
// either the old file or the new one, never a mix. Missing folders are created
// 0700. A target that is a symbolic link is written through: the link's final
// target is replaced (its temporary file sits beside it) and the link stays. A link
// to nothing yet makes its file, but only in a folder that exists: no folder is ever
// created on the way to where a link points, and a link into missing folders is
// refused at the folder stage with "No such file or directory".
// Only a regular file, or nothing, is ever replaced: a final target that is a FIFO,
// a device, a socket or a folder is refused, checked again right before the rename.
// Bytes beyond what the stores read back (store_file_size_limit) are refused too.
//
// Writes of one path are serialised, and each write carries a ticket taken when
// its bytes were snapshotted: a write whose ticket is older than one that already
// landed is dropped, so an older snapshot never replaces a newer one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tidemote::store {

// A place in the write order of one path.
struct WriteTicket {
  uint64_t sequence = 0;
};

// Take it while the data being written is still under its lock.
WriteTicket reserve_write(const std::filesystem::path& target);

struct AtomicWriteError {
  enum class Stage { create_folder, write_temporary, replace };
  Stage stage;
  // The system's error text, such as "Permission denied", or "not a regular file"
  // or "file too large (…)" as the reader says them.
  std::string message;
};

// Writes `bytes` as the new content of `target`. Succeeds without writing when a
// newer ticket of the same path has already landed.
std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                            WriteTicket ticket);
// The same with a ticket taken now.
std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                            std::string_view bytes);

// "<target without extension>.json.tmp": memory.json -> memory.json.tmp.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

}  // namespace tidemote::store
