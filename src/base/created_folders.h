#pragma once
// Folders made with the mode asked for, whatever the user's umask: with umask 000
// a plain mkdir would leave them open to every local user.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

namespace tidemote::base {

// Creates `folder` and every missing ancestor with exactly `mode`; folders that
// exist already are left as they are. The error is the system's text.
std::expected<void, std::string> create_folders(const std::filesystem::path& folder, mode_t mode);

}  // namespace tidemote::base
