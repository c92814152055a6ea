#include "platform/regular_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace tidemote::platform {
namespace {

namespace fs = std::filesystem;

FileProblem system_problem(int error) {
  // ELOOP from O_NOFOLLOW: a name that was checked as a folder or file is a link now.
  if (error == ELOOP) return {FileProblem::Kind::through_link, {}, 0};
  return {FileProblem::Kind::system, std::strerror(error), 0};
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::expected<struct stat, FileProblem> regular_status(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(system_problem(errno));
  if (S_ISDIR(status.st_mode)) return std::unexpected(FileProblem{FileProblem::Kind::is_directory, {}, 0});
  if (!S_ISREG(status.st_mode)) return std::unexpected(FileProblem{FileProblem::Kind::not_regular, {}, 0});
  // A second name may sit outside the folder (a hard link that a command or anyone
  // else made): reading or writing this one would reach that file too.
  if (status.st_nlink > 1) return std::unexpected(FileProblem{FileProblem::Kind::through_link, {}, 0});
  return status;
}

// The names of `below`, without empty ones and ".".
std::vector<std::string> names_below(const fs::path& below) {
  std::vector<std::string> names;
  for (const auto& part : below) {
    if (!part.empty() && part != ".") names.push_back(part.string());
  }
  return names;
}

// The folder holding the last name of `below` (or `below` itself, with
// `include_last`), opened name by name without following links; missing folders are
// created with exactly `create_mode` when one is given.
std::expected<Descriptor, FileProblem> open_folder(const fs::path& root, const fs::path& below, bool include_last,
                                                   std::optional<mode_t> create_mode) {
  Descriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(system_problem(errno));
  std::vector<std::string> names = names_below(below);
  if (std::find(names.begin(), names.end(), "..") != names.end()) {
    return std::unexpected(FileProblem{FileProblem::Kind::through_link, {}, 0});
  }
  if (!include_last && !names.empty()) names.pop_back();
  for (const auto& name : names) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(folder.get(), name.c_str(), flags);
    if (next < 0 && errno == ENOENT && create_mode) {
      bool made = true;
      if (::mkdirat(folder.get(), name.c_str(), *create_mode) != 0) {
        // Made meanwhile by someone else: theirs, as it is.
        if (errno != EEXIST) return std::unexpected(system_problem(errno));
        made = false;
      }
      next = ::openat(folder.get(), name.c_str(), flags);
      // The umask has taken bits off (or, at 000, left none off): set exactly the mode.
      if (made && next >= 0 && ::fchmod(next, *create_mode) != 0) {
        const int error = errno;
        ::close(next);
        return std::unexpected(system_problem(error));
      }
    }
    if (next < 0) {
      const int error = errno;
      // With O_DIRECTORY a link is refused as "not a folder"; say what it is.
      struct stat status {};
      if (error == ENOTDIR && ::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(status.st_mode)) {
        return std::unexpected(FileProblem{FileProblem::Kind::through_link, {}, 0});
      }
      return std::unexpected(system_problem(error));
    }
    folder = Descriptor(next);
  }
  return folder;
}

std::string last_name(const fs::path& below) {
  const std::vector<std::string> names = names_below(below);
  return names.empty() ? "." : names.back();
}

}  // namespace

std::expected<std::string, FileProblem> read_regular_file(const fs::path& root, const fs::path& below, uint64_t limit) {
  auto folder = open_folder(root, below, false, std::nullopt);
  if (!folder) return std::unexpected(folder.error());
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  Descriptor file(::openat(folder->get(), last_name(below).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(system_problem(errno));
  auto status = regular_status(file.get());
  if (!status) return std::unexpected(status.error());
  const auto size = static_cast<uint64_t>(status->st_size);
  if (size > limit) return std::unexpected(FileProblem{FileProblem::Kind::too_large, {}, size});
  std::string content;
  content.reserve(static_cast<std::size_t>(size));
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_problem(errno));
    }
    if (got == 0) break;
    content.append(chunk, static_cast<std::size_t>(got));
    // A file that grew after its size was read stops at the limit.
    if (content.size() > limit) return std::unexpected(FileProblem{FileProblem::Kind::too_large, {}, content.size()});
  }
  return content;
}

std::expected<void, FileProblem> write_regular_file(const fs::path& root, const fs::path& below,
                                                    std::string_view content, mode_t folder_mode) {
  auto folder = open_folder(root, below, false, folder_mode);
  if (!folder) return std::unexpected(folder.error());
  // Not truncated on open: the kind of file is checked first.
  Descriptor file(::openat(folder->get(), last_name(below).c_str(),
                           O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (file.get() < 0) {
    const int error = errno;
    if (error == EISDIR) return std::unexpected(FileProblem{FileProblem::Kind::is_directory, {}, 0});
    // A FIFO without a reader.
    if (error == ENXIO) return std::unexpected(FileProblem{FileProblem::Kind::not_regular, {}, 0});
    return std::unexpected(system_problem(error));
  }
  if (auto status = regular_status(file.get()); !status) return std::unexpected(status.error());
  if (::ftruncate(file.get(), 0) != 0) return std::unexpected(system_problem(errno));
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t put = ::write(file.get(), content.data() + written, content.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_problem(errno));
    }
    written += static_cast<std::size_t>(put);
  }
  return {};
}

std::expected<void, FileProblem> create_new_file(const fs::path& root, const fs::path& below, mode_t folder_mode) {
  auto folder = open_folder(root, below, false, folder_mode);
  if (!folder) return std::unexpected(folder.error());
  Descriptor file(
      ::openat(folder->get(), last_name(below).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  // An existing link at the name is "already there" (EEXIST), not a link to refuse.
  if (file.get() < 0) return std::unexpected(FileProblem{FileProblem::Kind::system, std::strerror(errno), 0});
  return {};
}

std::expected<std::vector<FolderEntry>, FileProblem> list_folder(const fs::path& root, const fs::path& below) {
  auto folder = open_folder(root, below, true, std::nullopt);
  if (!folder) return std::unexpected(folder.error());
  DIR* listing = ::fdopendir(folder->get());
  if (listing == nullptr) return std::unexpected(system_problem(errno));
  folder->release();
  struct Closer {
    DIR* listing;
    ~Closer() { ::closedir(listing); }
  } closer{listing};

  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(system_problem(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    if (::fstatat(::dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(FileProblem{FileProblem::Kind::system, std::strerror(errno), 0});
    }
    FolderEntry item{std::string(name), FolderEntry::Kind::other, 0};
    if (S_ISDIR(status.st_mode)) {
      item.kind = FolderEntry::Kind::folder;
    } else if (S_ISLNK(status.st_mode)) {
      item.kind = FolderEntry::Kind::link;
      item.size = static_cast<uint64_t>(status.st_size);
    } else if (S_ISREG(status.st_mode)) {
      item.kind = FolderEntry::Kind::regular;
      item.size = static_cast<uint64_t>(status.st_size);
    }
    entries.push_back(std::move(item));
  }
  return entries;
}

}  // namespace tidemote::platform
