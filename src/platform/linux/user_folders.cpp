// Per-user folders on Linux: the XDG base directories with their home defaults.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/os.h"

namespace tidemote::platform {

namespace {

bool is_utf8_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) return false;
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const bool overlong =
        (length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// XDG says relative values are invalid and must be ignored; a value that is not
// text (invalid UTF-8) is not used either, so every folder name stays printable.
std::optional<std::filesystem::path> usable_absolute(const std::optional<std::string>& value) {
  if (!value || value->empty() || value->front() != '/' || !is_utf8_text(*value)) return std::nullopt;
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
