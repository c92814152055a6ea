#include "store/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/write_all.h"
#include "platform/private_folder.h"
#include "store/file_text.h"

namespace tidemote::store {
namespace {

std::string error_text(int number) { return std::generic_category().message(number); }

// The write order of one path. The file system is shared by the whole process,
// so its write order is too.
struct PathOrder {
  std::atomic<uint64_t> next_ticket{1};
  std::mutex write_mutex;
  uint64_t landed = 0;  // guarded by write_mutex
};

PathOrder& order_for(const std::filesystem::path& target) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<PathOrder>> registry;
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(target, ignored);
  if (absolute.empty()) absolute = target;
  const std::string key = absolute.lexically_normal().string();
  std::lock_guard<std::mutex> lock(registry_mutex);
  std::unique_ptr<PathOrder>& order = registry[key];
  if (!order) order = std::make_unique<PathOrder>();
  return *order;
}

std::unexpected<AtomicWriteError> failure(AtomicWriteError::Stage stage, int number) {
  return std::unexpected(AtomicWriteError{stage, error_text(number)});
}

std::expected<void, AtomicWriteError> write_temporary(const std::filesystem::path& temporary, std::string_view bytes) {
  // A leftover from an interrupted save (or anything planted there) is removed
  // first, so the exclusive create always makes a fresh private file.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return failure(AtomicWriteError::Stage::write_temporary, errno);
  }
  const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) return failure(AtomicWriteError::Stage::write_temporary, errno);
  int error = 0;
  if (error == 0) error = base::write_all(descriptor, bytes);
  if (error == 0 && ::fsync(descriptor) != 0) error = errno;
  if (::close(descriptor) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return failure(AtomicWriteError::Stage::write_temporary, error);
  }
  return {};
}

// Makes the rename itself durable. Best effort: the new content is already in place.
void flush_folder(const std::filesystem::path& folder) {
  const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

// Where the bytes of `target` really go: a store file kept as a symbolic link
// (dotfile managers do this) is written through to the file it names, so the link
// stays a link. Only the last name is followed, link after link; a loop is an error.
std::expected<std::filesystem::path, AtomicWriteError> final_target(const std::filesystem::path& target) {
  std::filesystem::path current = target;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    // Nothing there yet (or no folder for it): the ordinary stages make it or say why not.
    if (::lstat(current.c_str(), &info) != 0) return current;
    if (!S_ISLNK(info.st_mode)) return current;
    std::error_code error;
    const std::filesystem::path named = std::filesystem::read_symlink(current, error);
    if (error) return failure(AtomicWriteError::Stage::replace, error.value());
    current = named.is_absolute() ? named : current.parent_path() / named;
  }
  return failure(AtomicWriteError::Stage::replace, ELOOP);
}

// Whether `folder` is there to hold a file; a missing one is not made.
std::expected<void, AtomicWriteError> existing_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0) {
    return failure(AtomicWriteError::Stage::create_folder, errno);
  }
  if (!S_ISDIR(info.st_mode)) return failure(AtomicWriteError::Stage::create_folder, ENOTDIR);
  return {};
}

// What stands at the final name. Only a regular file may be replaced: a FIFO, a
// device or a socket that a store file names is someone else's, never ours to
// overwrite. Nothing there (or no folder for it yet) is left to the later stages.
enum class AtTarget { nothing, regular_file };

std::expected<AtTarget, AtomicWriteError> what_is_at(const std::filesystem::path& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) return AtTarget::nothing;
  if (S_ISREG(info.st_mode)) return AtTarget::regular_file;
  if (S_ISDIR(info.st_mode)) return failure(AtomicWriteError::Stage::replace, EISDIR);
  return std::unexpected(AtomicWriteError{AtomicWriteError::Stage::replace, "not a regular file"});
}

// Puts the temporary file in the place of `target`, looking at the place again right
// before: a name swapped for something else since the first look is refused too.
// Into an empty place the rename refuses to replace whatever appeared meanwhile.
std::expected<void, AtomicWriteError> put_in_place(const std::filesystem::path& temporary,
                                                   const std::filesystem::path& target) {
  for (int look = 0; look < 2; ++look) {
    const auto found = what_is_at(target);
    if (!found) return std::unexpected(found.error());
    if (*found == AtTarget::regular_file) {
      if (::rename(temporary.c_str(), target.c_str()) == 0) return {};
      return failure(AtomicWriteError::Stage::replace, errno);
    }
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) continue;  // look at what appeared
    if (errno != EINVAL && errno != ENOSYS) return failure(AtomicWriteError::Stage::replace, errno);
    // The file system cannot refuse by itself: the look above is the last word.
    if (::rename(temporary.c_str(), target.c_str()) == 0) return {};
    return failure(AtomicWriteError::Stage::replace, errno);
  }
  return failure(AtomicWriteError::Stage::replace, EEXIST);
}

std::expected<void, AtomicWriteError> replace_file(const std::filesystem::path& link_or_file, std::string_view bytes) {
  // A file the next start would refuse to read is not written: the one in place stays.
  if (bytes.size() > store_file_size_limit) {
    return std::unexpected(AtomicWriteError{AtomicWriteError::Stage::write_temporary,
                                            "file too large (" + std::to_string(bytes.size()) + " bytes, at most " +
                                                std::to_string(store_file_size_limit) + ")"});
  }
  const auto resolved = final_target(link_or_file);
  if (!resolved) return std::unexpected(resolved.error());
  const std::filesystem::path& target = *resolved;
  // Before anything is made beside it: no temporary file in a folder of devices.
  if (auto found = what_is_at(target); !found) return std::unexpected(found.error());
  const std::filesystem::path folder = target.parent_path();
  if (target == link_or_file) {
    if (auto created = platform::create_private_folders(folder); !created) {
      return std::unexpected(AtomicWriteError{AtomicWriteError::Stage::create_folder, created.error()});
    }
  } else if (auto present = existing_folder(folder); !present) {
    // A link names a place of someone else's choosing: its file is made there, but
    // never a folder on the way to it.
    return present;
  }
  const std::filesystem::path temporary = temporary_path_for(target);
  if (auto written = write_temporary(temporary, bytes); !written) return written;
  if (auto placed = put_in_place(temporary, target); !placed) {
    ::unlink(temporary.c_str());
    return placed;
  }
  flush_folder(folder);
  return {};
}

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
  std::filesystem::path temporary = target;
  temporary.replace_extension("json.tmp");
  return temporary;
}

WriteTicket reserve_write(const std::filesystem::path& target) {
  return WriteTicket{order_for(target).next_ticket.fetch_add(1)};
}

std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                            WriteTicket ticket) {
  PathOrder& order = order_for(target);
  std::lock_guard<std::mutex> lock(order.write_mutex);
  if (ticket.sequence < order.landed) return {};  // a newer snapshot is already on disk
  auto replaced = replace_file(target, bytes);
  if (replaced) order.landed = ticket.sequence;
  return replaced;
}

std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                            std::string_view bytes) {
  return write_file_atomically(target, bytes, reserve_write(target));
}

}  // namespace tidemote::store
