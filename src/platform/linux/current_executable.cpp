/*
 * Finds the running program's path through procfs; an empty path means the lookup failed.
 */
#include <system_error>

#include "platform/os.h"

namespace tidemote::platform {

std::filesystem::path current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return path;
}

}  // namespace tidemote::platform
