#include "base/created_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace tidemote::base {
namespace {

std::string error_text(int number) { return std::generic_category().message(number); }

}  // namespace

std::expected<void, std::string> create_folders(const std::filesystem::path& folder, mode_t mode) {
  if (folder.empty()) return {};
  // Walk up to the first folder that exists, then create downwards.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path current = folder;
  while (!current.empty()) {
    struct stat info {};
    if (::stat(current.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return std::unexpected(error_text(ENOTDIR));
      break;
    }
    if (errno != ENOENT) return std::unexpected(error_text(errno));
    missing.push_back(current);
    const std::filesystem::path parent = current.parent_path();
    if (parent == current) break;
    current = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else: theirs, as it is
      return std::unexpected(error_text(errno));
    }
    // The umask has taken bits off (or, at 000, left none off): set exactly `mode`.
    if (::chmod(it->c_str(), mode) != 0) return std::unexpected(error_text(errno));
  }
  return {};
}

}  // namespace tidemote::base
