#include "platform/regular_files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tidemote::platform {
namespace {

FileProblem system_problem(int error) { return {FileProblem::Kind::system, std::strerror(error), 0}; }

// Closes the descriptor when the call ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::expected<struct stat, FileProblem> regular_status(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(system_problem(errno));
  if (S_ISDIR(status.st_mode)) return std::unexpected(FileProblem{FileProblem::Kind::is_directory, {}, 0});
  if (!S_ISREG(status.st_mode)) return std::unexpected(FileProblem{FileProblem::Kind::not_regular, {}, 0});
  return status;
}

}  // namespace

std::expected<std::string, FileProblem> read_regular_file(const std::filesystem::path& path, uint64_t limit) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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

std::expected<void, FileProblem> write_regular_file(const std::filesystem::path& path, std::string_view content) {
  // Not truncated on open: the kind of file is checked first.
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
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

std::expected<void, FileProblem> create_new_file(const std::filesystem::path& path) {
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.get() < 0) return std::unexpected(system_problem(errno));
  return {};
}

}  // namespace tidemote::platform
