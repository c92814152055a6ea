/*
 * Picks the three folders from the environment, falling back to the temporary folder where needed.
 * The configuration folder is settled first, because the data folder may borrow it.
 */
#include "app/app_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/product.h"

namespace tidemote::app {
namespace {

// lstat does not follow a symbolic link, so a link planted under the name fails the folder test.
// Mode 0700 passes; 0750 fails because 077 covers all group and other bits.
bool is_private_folder_of_this_user(const std::filesystem::path& folder) {
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return false;
  return S_ISDIR(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

}  // namespace

std::filesystem::path private_temporary_folder(const platform::Environment& environment) {
  const std::filesystem::path base = platform::temporary_folder(environment);
  // The shared temporary folder is writable by everyone: a fixed name there could
  // be taken or read by another user, so it must be ours and closed to others.
  const std::filesystem::path folder = base / ("tidemote-" + std::to_string(::getuid()));
  // mkdir also fails when the folder is left from an earlier run; the check then decides whether
  // it can be reused.
  if (::mkdir(folder.c_str(), 0700) == 0 || is_private_folder_of_this_user(folder)) return folder;
  std::string pattern = (base / ("tidemote-" + std::to_string(::getuid()) + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's in place, so `pattern` holds the real path
  // afterwards.
  if (::mkdtemp(pattern.data()) != nullptr) return pattern;
  return folder;
}

AppFolders resolve_app_folders(const platform::Environment& environment, std::ostream& error_output) {
  AppFolders folders;
  if (auto config = platform::config_folder(environment, base::app_identifier)) {
    folders.config = *config;
  } else {
    error_output << "[tidemote] app_config_dir unavailable, using temp dir\n";
    folders.config = private_temporary_folder(environment);
  }
  if (auto data = platform::data_folder(environment, base::app_identifier)) {
    folders.data = *data;
  } else {
    // Takes whatever the configuration folder became, temporary fallback included.
    folders.data = folders.config;
  }
  if (auto local_data = platform::local_data_folder(environment, base::app_identifier)) {
    folders.local_data = *local_data;
  } else {
    error_output << "[tidemote] app_local_data_dir unavailable, using temp dir\n";
    folders.local_data = private_temporary_folder(environment);
  }
  return folders;
}

}  // namespace tidemote::app
