#include "workspace/workspace_folder.h"

#include <system_error>

#include "base/created_folders.h"
#include "base/unicode_text.h"
#include "state/app_state.h"

namespace tidemote::workspace {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::filesystem::path default_workspace_dir(const platform::Environment& environment) {
  if (const auto home = platform::home_folder(environment)) return *home / "Documents" / "潮粒工作区";
  return std::filesystem::path("/tmp") / "潮粒工作区";
}

bool looks_absolute(std::string_view path) {
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return true;
  if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) return true;
  return false;
}

std::expected<void, std::string> create_workspace_folder(const std::filesystem::path& folder) {
  // Trailing separators and "." leave the last name empty or "."; its parent would
  // then be the workspace itself and be made as an ordinary folder.
  std::filesystem::path named = folder;
  while (named.has_relative_path() && (named.filename().empty() || named.filename() == ".")) {
    named = named.parent_path();
  }
  // Explicit modes, whatever the umask: ~/Documents as usual, the workspace the user's alone.
  if (auto made = base::create_folders(named.parent_path(), 0755); !made) return made;
  return base::create_folders(named, 0700);
}

std::string settle_workspace_root(std::string_view stored, const platform::Environment& environment) {
  std::filesystem::path folder(stored);
  // Only an absolute folder is kept; a relative, blank or drive-letter path is not
  // a place on this system.
  if (base::trim(stored).empty() || stored.front() != '/') folder = default_workspace_dir(environment);
  if (create_workspace_folder(folder)) {
    std::error_code error;
    const auto canonical = std::filesystem::canonical(folder, error);
    if (!error) folder = canonical;
  }
  return folder.string();
}

std::filesystem::path workspace_root(state::AppState& state, const platform::Environment& environment) {
  std::string stored;
  if (auto settings = state.user_settings.lock()) stored = (*settings)->workspace_root;
  if (base::trim(stored).empty()) return default_workspace_dir(environment);
  return stored;
}

}  // namespace tidemote::workspace
