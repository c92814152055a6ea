#include "store/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/unicode_text.h"

namespace tidemote::store {
namespace {

std::unexpected<FileReadError> failure(int number) {
  return std::unexpected(FileReadError{number == ENOENT, std::generic_category().message(number)});
}

}  // namespace

std::expected<std::string, FileReadError> read_file_text(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return failure(errno);
  std::string text;
  int error = 0;
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) {
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    error = EISDIR;
  } else {
    char buffer[65536];
    while (true) {
      const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
      if (count == 0) break;
      if (count < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(count));
    }
  }
  ::close(descriptor);
  if (error != 0) return failure(error);
  if (!base::is_valid_utf8(text)) {
    return std::unexpected(FileReadError{false, "stream did not contain valid UTF-8"});
  }
  return text;
}

}  // namespace tidemote::store
