/*
 * Moves a store file that cannot be used to a backup name nobody holds yet. The name is built from
 * the path and a stamp, and rename attempts then run until one meets a free name. errno carries
 * the outcome of each attempt back to the loop, so no other call may come between a failed rename
 * and the test of errno.
 */
#include "store/damaged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tidemote::store {
namespace {

// Renames unless `to` exists; false with errno EEXIST when it does.
bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only these two codes hand over to the check below; EEXIST and real failures such as EACCES go
  // back to the caller.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system cannot refuse by itself; check first (start-up is single-threaded).
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::filesystem::path damaged_backup_path(const std::filesystem::path& path, std::string_view stamp) {
  std::filesystem::path backup = path;
  // replace_extension drops the old ".json" and puts in the dot itself, so the text starts with
  // "json".
  backup.replace_extension("json.corrupt-" + std::string(stamp));
  return backup;
}

std::expected<std::filesystem::path, std::string> set_aside_damaged_file(const std::filesystem::path& path,
                                                                         std::string_view stamp) {
  const std::filesystem::path first = damaged_backup_path(path, stamp);
  std::filesystem::path candidate = first;
  for (int attempt = 2; attempt < 1000; ++attempt) {
    if (rename_without_replacing(path, candidate)) return candidate;
    // Only a taken name earns another try; a missing source or a denied rename would fail the same
    // way under every name.
    if (errno != EEXIST) return std::unexpected(std::generic_category().message(errno));
    candidate = first.string() + "-" + std::to_string(attempt);
  }
  return std::unexpected(std::generic_category().message(EEXIST));
}

}  // namespace tidemote::store
