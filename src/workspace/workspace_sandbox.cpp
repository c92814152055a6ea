/*
 * Turns a page's path text into a place below the canonical workspace folder, or into a typed
 * refusal. Checks on the text alone come first and need no disk access; then the joined path is
 * resolved, climbing to the nearest existing ancestor when the end is missing. is_within judges
 * the resolved result, so links are followed before the comparison. workspace_path_error_text
 * turns a refusal into the user's text and an audit line.
 */
#include "workspace/workspace_sandbox.h"

#include <deque>
#include <system_error>
#include <vector>

#include "base/unicode_text.h"
#include "state/app_state.h"
#include "workspace/audit_value.h"
#include "workspace/workspace_folder.h"

namespace tidemote::workspace {

namespace fs = std::filesystem;

WorkspacePathError failed(std::string detail) { return {WorkspacePathError::Kind::failed, std::move(detail)}; }

std::string error_text(const WorkspacePathError& error) {
  switch (error.kind) {
    case WorkspacePathError::Kind::empty:
      return "路径为空";
    case WorkspacePathError::Kind::absolute:
      return "只接受工作区内的相对路径，不接受绝对路径";
    case WorkspacePathError::Kind::dot_dot:
      return "路径含 ..，已拒绝（不允许离开工作区）";
    case WorkspacePathError::Kind::illegal_chars:
      return "路径含非法字符";
    case WorkspacePathError::Kind::outside:
      return "路径落在工作区之外（可能经由符号链接），已拒绝";
    case WorkspacePathError::Kind::failed:
      break;
  }
  return "路径解析失败：" + error.detail;
}

// Purely textual, so both paths should already be resolved. For root /a/ws and path /a/ws2/f the
// parts "/" and "a" match, then "ws2" differs from "ws" and the answer is false; a string prefix
// test would say true.
bool is_within(const fs::path& path, const fs::path& root) {
  auto inner = path.begin();
  for (const auto& part : root) {
    // A trailing separator of the root adds an empty last component.
    if (part.empty()) continue;
    if (inner == path.end() || *inner != part) return false;
    ++inner;
  }
  return true;
}

std::expected<WorkspacePlace, WorkspacePathError> place_in_workspace(const fs::path& root, std::string_view relative) {
  using Kind = WorkspacePathError::Kind;
  // System calls end a path at the first NUL, so the name checked here would differ from the name
  // opened.
  if (relative.find('\0') != std::string_view::npos)
    return std::unexpected(WorkspacePathError{Kind::illegal_chars, {}});
  const std::string_view trimmed = base::trim(relative);
  if (trimmed.empty()) return std::unexpected(WorkspacePathError{Kind::empty, {}});
  if (looks_absolute(trimmed)) return std::unexpected(WorkspacePathError{Kind::absolute, {}});

  std::vector<std::string> names;
  std::size_t start = 0;
  // Both slashes separate, whatever the system: "a//b\.\c" gives a, b, c. A single leading slash
  // only adds an empty piece, so "/a" means a inside the workspace.
  while (start <= trimmed.size()) {
    std::size_t end = trimmed.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = trimmed.size();
    const std::string_view name = trimmed.substr(start, end - start);
    // Refuses even "a/../b", which would stay inside; "a..b" is an ordinary name.
    if (name == "..") return std::unexpected(WorkspacePathError{Kind::dot_dot, {}});
    if (!name.empty() && name != ".") names.emplace_back(name);
    start = end + 1;
  }

  std::error_code error;
  // Resolved so that a workspace folder reached through a link still compares equal to the
  // resolved paths below it. canonical needs an existing folder, so a missing one ends as
  // `failed`.
  const fs::path canonical_root = fs::canonical(root, error);
  if (error) return std::unexpected(failed(error.message()));
  if (names.empty()) return WorkspacePlace{canonical_root, {}};

  fs::path current = canonical_root;
  for (const auto& name : names) current /= name;
  std::deque<fs::path> missing;
  for (;;) {
    const fs::path found = fs::canonical(current, error);
    if (!error) {
      if (!is_within(found, canonical_root)) return std::unexpected(WorkspacePathError{Kind::outside, {}});
      fs::path result = found;
      for (const auto& name : missing) result /= name;
      if (!is_within(result, canonical_root)) return std::unexpected(WorkspacePathError{Kind::outside, {}});
      fs::path below = result.lexically_relative(canonical_root);
      // A link back to the workspace folder itself gives ".", while WorkspacePlace marks the
      // folder by an empty path.
      if (below == ".") below.clear();
      return WorkspacePlace{canonical_root, std::move(below)};
    }
    // Only a name that is truly absent may be created later; one that is there but
    // cannot be resolved is a link to nowhere, or in a loop, and leads nowhere safe.
    std::error_code status_error;
    const auto status = fs::symlink_status(current, status_error);
    // An absent name may come with an error code too, so not_found passes. A link loop also
    // passes, and the next test makes it `outside`; other errors, such as denied access, are
    // `failed`.
    if (status_error && status_error != std::errc::too_many_symbolic_link_levels &&
        status.type() != fs::file_type::not_found) {
      return std::unexpected(failed(status_error.message()));
    }
    if (status.type() != fs::file_type::not_found) return std::unexpected(WorkspacePathError{Kind::outside, {}});
    // The parent of the root path is the root path itself, so without this stop the climb could go
    // on for ever.
    if (!current.has_filename() || current == current.root_path()) return std::unexpected(failed("无法解析路径"));
    // Added in front to keep the order: with only /ws/new present, new/sub/f.txt collects f.txt,
    // then sub before it, and ends as new/sub/f.txt.
    missing.push_front(current.filename());
    current = current.parent_path();
  }
}

std::expected<fs::path, WorkspacePathError> resolve_in_workspace(const fs::path& root, std::string_view relative) {
  auto place = place_in_workspace(root, relative);
  if (!place) return std::unexpected(std::move(place.error()));
  return place->full();
}

std::string workspace_path_error_text(const state::AppState& state, std::string_view tag, std::string_view relative,
                                      const WorkspacePathError& error) {
  std::string text = error_text(error);
  state.audit(tag, "path=" + audit_value(relative) + " result=denied reason=" + text);
  return text;
}

}  // namespace tidemote::workspace
