#include "store/atomic_file.h"

#include <fcntl.h>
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

std::expected<void, AtomicWriteError> replace_file(const std::filesystem::path& link_or_file, std::string_view bytes) {
  const auto resolved = final_target(link_or_file);
  if (!resolved) return std::unexpected(resolved.error());
  const std::filesystem::path& target = *resolved;
  const std::filesystem::path folder = target.parent_path();
  if (auto created = platform::create_private_folders(folder); !created) {
    return std::unexpected(AtomicWriteError{AtomicWriteError::Stage::create_folder, created.error()});
  }
  const std::filesystem::path temporary = temporary_path_for(target);
  if (auto written = write_temporary(temporary, bytes); !written) return written;
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return failure(AtomicWriteError::Stage::replace, error);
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
