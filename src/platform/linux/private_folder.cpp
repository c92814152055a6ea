#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace tidemote::platform {
namespace {

std::string error_text(int number) { return std::generic_category().message(number); }

}  // namespace

Status create_private_folders(const std::filesystem::path& folder) {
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
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(error_text(errno));
  }
  return {};
}

}  // namespace tidemote::platform
