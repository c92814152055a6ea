// Per-user folders on Linux: the XDG base directories with their home defaults.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/os.h"

namespace tidemote::platform {

namespace {

// XDG says relative values are invalid and must be ignored.
std::optional<std::filesystem::path> usable_absolute(const std::optional<std::string>& value) {
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> password_database_home() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    if (buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  return usable_absolute(std::string(found->pw_dir));
}

// The folders follow the environment only (XDG variable, then HOME), so that a
// caller with no usable environment gets an error and picks its own fallback.
Result<std::filesystem::path> xdg_folder(const Environment& environment, const char* variable,
                                         const char* home_relative, std::string_view identifier) {
  if (auto base = usable_absolute(environment(variable))) return *base / std::string(identifier);
  if (auto home = usable_absolute(environment("HOME"))) return *home / home_relative / std::string(identifier);
  return std::unexpected(std::string("neither ") + variable + " nor HOME is set to an absolute path");
}

}  // namespace

std::optional<std::filesystem::path> home_folder(const Environment& environment) {
  if (auto home = usable_absolute(environment("HOME"))) return home;
  return password_database_home();
}

Result<std::filesystem::path> config_folder(const Environment& environment, std::string_view identifier) {
  return xdg_folder(environment, "XDG_CONFIG_HOME", ".config", identifier);
}

Result<std::filesystem::path> data_folder(const Environment& environment, std::string_view identifier) {
  return xdg_folder(environment, "XDG_DATA_HOME", ".local/share", identifier);
}

Result<std::filesystem::path> local_data_folder(const Environment& environment, std::string_view identifier) {
  return xdg_folder(environment, "XDG_DATA_HOME", ".local/share", identifier);
}

std::filesystem::path temporary_folder(const Environment& environment) {
  if (auto folder = usable_absolute(environment("TMPDIR"))) return *folder;
  return "/tmp";
}

}  // namespace tidemote::platform
