#pragma once
// The rules by which a relative path from a page becomes a real path inside the
// workspace folder, or is refused with its reason.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tidemote::state {
struct AppState;
}

namespace tidemote::workspace {

struct WorkspacePathError {
  enum class Kind { empty, absolute, dot_dot, illegal_chars, outside, failed };
  Kind kind = Kind::failed;
  std::string detail;  // for `failed`
};

WorkspacePathError failed(std::string detail);

// The text the user reads, e.g. "路径解析失败：文件已存在".
std::string error_text(const WorkspacePathError& error);

// A resolved place: the canonical workspace folder and the names below it ("" for
// the folder itself), which the file functions open one by one without following links.
struct WorkspacePlace {
  std::filesystem::path root;
  std::filesystem::path below;
  std::filesystem::path full() const { return below.empty() ? root : root / below; }
};

// Existing places come back canonical with every link resolved; a place that does
// not exist yet is its deepest existing ancestor, canonical, followed by the missing
// names. A name that exists but cannot be resolved (a dangling or looping link) is
// `outside`, never a missing name, so nothing is written through a link that leads
// out of the workspace.
std::expected<WorkspacePlace, WorkspacePathError> place_in_workspace(const std::filesystem::path& root,
                                                                     std::string_view relative);
// The place as one path.
std::expected<std::filesystem::path, WorkspacePathError> resolve_in_workspace(const std::filesystem::path& root,
                                                                              std::string_view relative);

// Writes the denial line `tag` "path={} result=denied reason={}" and returns the text.
std::string workspace_path_error_text(const state::AppState& state, std::string_view tag, std::string_view relative,
                                      const WorkspacePathError& error);

// Whether `path` lies in `root` (or is it), comparing whole components.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace tidemote::workspace
