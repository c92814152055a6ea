// Start with the desktop session: an XDG autostart entry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/created_folders.h"
#include "platform/os.h"

namespace tidemote::platform {

namespace {

// Enabling and disabling both build the path from this name, so changing it would leave entries
// already written under the old one in place.
constexpr const char* entry_name = "tidemote.desktop";

// An empty or relative value counts as unset: with XDG_CONFIG_HOME "conf" and HOME "/home/a" the
// result is /home/a/.config/autostart. The folder need not exist yet.
Result<std::filesystem::path> autostart_folder(const Environment& environment) {
  const auto config_home = environment("XDG_CONFIG_HOME");
  if (config_home && !config_home->empty() && config_home->front() == '/') {
    return std::filesystem::path(*config_home) / "autostart";
  }
  const auto home = environment("HOME");
  if (home && !home->empty() && home->front() == '/') return std::filesystem::path(*home) / ".config" / "autostart";
  return std::unexpected(std::string("neither XDG_CONFIG_HOME nor HOME is set to an absolute path"));
}

// One Exec argument: quoted with the reserved characters escaped, then escaped
// once more as a desktop-entry string value, with field codes neutralised.
std::string exec_argument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The second pass has to run over the finished quoted text, because a reader undoes the two
  // layers in the opposite order. A dollar sign in the path becomes \$ in the first pass and \\$
  // here; a single backslash becomes two, then four.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else if (c == '\n') {
      value += "\\n";
    } else {
      value += c;
    }
  }
  return value;
}

std::string entry_text(const std::filesystem::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=潮粒\n"
         "Comment=tidemote desktop companion\n"
         "Exec=" +
         exec_argument(executable.string()) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

Status write_atomically(const std::filesystem::path& target, const std::string& text) {
  // The temporary file sits beside the target so that the rename stays on one filesystem and
  // replaces the entry in one step. mkstemp fills in the X's in place, so the messages and unlink
  // calls below use the real name.
  std::string temporary = target.string() + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return std::unexpected(errno_text("cannot create " + temporary));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is built before close and unlink, since either may overwrite errno.
      const std::string error = errno_text("cannot write " + temporary);
      ::close(fd);
      ::unlink(temporary.c_str());
      return std::unexpected(error);
    }
    written += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file with mode 0600, hence the explicit 0644. Syncing before the rename
  // keeps a crash from leaving the entry's name on unwritten content.
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
    const std::string error = errno_text("cannot finish " + temporary);
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  ::close(fd);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const std::string error = errno_text("cannot replace " + target.string());
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace

Status set_autostart(const Environment& environment, const std::filesystem::path& executable, bool enabled) {
  const auto folder = autostart_folder(environment);
  if (!folder) return std::unexpected(folder.error());
  const std::filesystem::path entry = *folder / entry_name;
  if (!enabled) {
    // An entry that is already gone counts as success, so disabling twice is fine.
    if (::unlink(entry.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(errno_text("cannot remove " + entry.string()));
    return {};
  }
  // Checked only after the disabling branch: an entry can be removed even when the program's path
  // is unknown.
  if (executable.empty()) return std::unexpected(std::string("the program's own path is unknown"));
  // Explicit modes: an autostart folder others could write to would let them start programs as this user.
  if (auto created = base::create_folders(*folder, 0755); !created) {
    return std::unexpected("cannot create " + folder->string() + ": " + created.error());
  }
  return write_atomically(entry, entry_text(executable));
}

}  // namespace tidemote::platform
