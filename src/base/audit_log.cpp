/*
 * Appends one stamped line to a log file, opening and closing it on every call, so no descriptor
 * or lock is kept between calls. The error text comes from the first step that fails.
 */
#include "base/audit_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/created_folders.h"
#include "base/time_text.h"
#include "base/write_all.h"

namespace tidemote::base {

std::expected<void, std::string> append_log_line(const std::filesystem::path& path, std::string_view tag,
                                                 std::string_view message, const Clock& clock) {
  if (path.has_parent_path()) {
    // The log sits among the user's data: a folder made for it is the user's alone.
    if (auto created = create_folders(path.parent_path(), 0700); !created) return std::unexpected(created.error());
  }
  // O_APPEND places each write at the current end of the file even when others are writing too.
  // The 0600 mode counts only when the file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));

  std::string line = utc_stamp(unix_seconds(clock.now()));
  line.append(" [").append(tag).append("] ").append(message).push_back('\n');

  std::string failure;
  if (const int error = base::write_all(fd, line); error != 0) failure = std::strerror(error);
  // The descriptor is closed even after a failed write, and a close error is kept only if the
  // write succeeded, so the first cause is the one reported.
  if (::close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

void append_audit_line(const std::filesystem::path& path, std::string_view tag, std::string_view message,
                       const Clock& clock) {
  (void)append_log_line(path, tag, message, clock);
}

}  // namespace tidemote::base
