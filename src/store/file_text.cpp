/*
 * Reads a whole regular file through one descriptor and hands back its text or a classified
 * failure. The type and size checks, the read loop and the UTF-8 check run in that order, and each
 * failure before the last is only noted until the descriptor is closed. System errors travel as a
 * number, other complaints as a text.
 */
#include "store/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/unicode_text.h"

namespace tidemote::store {
namespace {

// ENOENT alone sets `missing`; EACCES, for example, gives false, so an unreadable file is not
// taken for an absent one.
std::unexpected<FileReadError> failure(int number) {
  return std::unexpected(FileReadError{number == ENOENT, std::generic_category().message(number)});
}

}  // namespace

std::expected<std::string, FileReadError> read_file_text(const std::filesystem::path& path, std::size_t size_limit) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return failure(errno);
  std::string text;
  std::string problem;
  int error = 0;
  struct stat info {};
  // Asking the descriptor rather than the path makes the checks apply to the very file that is
  // read, even if the name is replaced meanwhile.
  if (::fstat(descriptor, &info) != 0) {
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    problem = "not a regular file";
  } else if (static_cast<uint64_t>(info.st_size) > size_limit) {
    problem = "file too large (" + std::to_string(info.st_size) + " bytes, at most " + std::to_string(size_limit) + ")";
  } else {
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    while (true) {
      const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
      if (count == 0) break;
      if (count < 0) {
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(count));
      // A file still growing while it is read is held to the same bound.
      if (text.size() > size_limit) {
        problem = "file too large (more than " + std::to_string(size_limit) + " bytes)";
        break;
      }
    }
  }
  ::close(descriptor);
  // The number was saved before close, which may change errno itself.
  if (error != 0) return failure(error);
  if (!problem.empty()) return std::unexpected(FileReadError{false, std::move(problem)});
  if (!base::is_valid_utf8(text)) {
    return std::unexpected(FileReadError{false, "stream did not contain valid UTF-8"});
  }
  return text;
}

}  // namespace tidemote::store
