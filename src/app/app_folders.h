#pragma once
// The configuration, data and local-data folders, with their start-up fallbacks.
#include <filesystem>
#include <ostream>

#include "platform/os.h"

namespace tidemote::app {

struct AppFolders {
  std::filesystem::path config;
  std::filesystem::path data;
  std::filesystem::path local_data;
};

// A folder that cannot be resolved falls back to a private folder of this user
// under the temporary folder (with a line on `error_output`); the data folder falls
// back to the configuration folder.
AppFolders resolve_app_folders(const platform::Environment& environment, std::ostream& error_output);

// "<temporary folder>/tidemote-<uid>", created 0700 and refused unless it is a
// folder of this user that nobody else can enter; then a fresh private folder.
std::filesystem::path private_temporary_folder(const platform::Environment& environment);

}  // namespace tidemote::app
