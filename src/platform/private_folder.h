#pragma once
// Folders that hold the user's data are the user's alone (mode 0700).
#include <filesystem>

#include "platform/os.h"

namespace tidemote::platform {

// Creates `folder` and every missing ancestor with mode 0700. Folders that exist
// already are left as they are. The error is the system's text.
Status create_private_folders(const std::filesystem::path& folder);

}  // namespace tidemote::platform
