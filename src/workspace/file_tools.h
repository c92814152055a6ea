#pragma once
// The four file tools the pages use on the workspace folder, and the two commands
// that read and change which folder that is.
#include <filesystem>
#include <string>

#include "base/command_result.h"

namespace tidemote::state {
struct AppState;
}

namespace tidemote::workspace {

inline constexpr uint64_t file_read_limit = 1048576;
inline constexpr uint64_t file_write_limit = 5242880;

// `root` is the workspace folder in force (workspace_root).
base::CommandResult file_read(const state::AppState& state, const std::filesystem::path& root,
                              const std::string& relative);
base::CommandResult file_write(const state::AppState& state, const std::filesystem::path& root,
                               const std::string& relative, const std::string& content);
base::CommandResult file_create(const state::AppState& state, const std::filesystem::path& root,
                                const std::string& relative);
base::CommandResult file_list_dir(const state::AppState& state, const std::filesystem::path& root,
                                  const std::string& relative);

base::CommandResult set_workspace_root(state::AppState& state, const std::string& path);

}  // namespace tidemote::workspace
