/*
 * Passes mode 0700 to the shared folder helper, giving access to the owner alone.
 */
#include "platform/private_folder.h"

#include "base/created_folders.h"

namespace tidemote::platform {

Status create_private_folders(const std::filesystem::path& folder) { return base::create_folders(folder, 0700); }

}  // namespace tidemote::platform
