#pragma once
// Which folder the file tools and approved commands work in.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os.h"

namespace tidemote::state {
struct AppState;
}

namespace tidemote::workspace {

// ~/Documents/潮粒工作区; the password database's home when HOME is unusable, else /tmp.
std::filesystem::path default_workspace_dir(const platform::Environment& environment);

// Absolute by the Windows rules pages may send: a drive letter ("C:foo" too), a UNC
// path or two leading separators. A single leading "/" or "\" is not absolute here.
bool looks_absolute(std::string_view path);

// Creates the workspace folder the user's alone (0700, whatever the umask) and its
// missing parents as ordinary folders (0755). "/a/ws/" and "/a/ws/." name the folder
// ws, not a folder inside it. The error is the system's text.
std::expected<void, std::string> create_workspace_folder(const std::filesystem::path& folder);

// The start-up choice: the stored folder when it is an absolute path, else the
// default; created and made canonical where possible.
std::string settle_workspace_root(std::string_view stored, const platform::Environment& environment);

// The folder in force now: the setting, or the default when it is blank.
std::filesystem::path workspace_root(state::AppState& state, const platform::Environment& environment);

}  // namespace tidemote::workspace
