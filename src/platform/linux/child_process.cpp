#include "platform/child_process.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tidemote::platform {
namespace {

std::string system_text(int error) { return std::strerror(error); }

using Steady = std::chrono::steady_clock;

// A descriptor that turns readable when the process exits, or -1. (Through the system
// call: this C library's header declares its wrapper without C linkage.)
int open_process_descriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

class LinuxChildProcess final : public ChildProcess {
 public:
  LinuxChildProcess(pid_t pid, int stdout_fd, int stderr_fd)
      : pid_(pid), fds_{stdout_fd, stderr_fd}, exit_fd_(open_process_descriptor(pid)) {}
  ~LinuxChildProcess() override {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
    if (exit_fd_ >= 0) ::close(exit_fd_);
  }

  std::expected<ChildCapture, std::string> collect(std::size_t keep, std::chrono::milliseconds after_exit) override {
    ChildCapture capture;
    std::array<std::string*, 2> kept{&capture.stdout_bytes, &capture.stderr_bytes};
    std::array<bool*, 2> cut{&capture.stdout_cut, &capture.stderr_cut};
    char chunk[65536];
    // Set once the shell has exited: from then on the outputs are read only until then.
    std::optional<Steady::time_point> reading_until;
    while (fds_[0] >= 0 || fds_[1] >= 0) {
      if (!reading_until) {
        auto exited = shell_exited();
        if (!exited) return std::unexpected(exited.error());
        if (*exited) {
          // What it left in its group would keep the outputs open: it ends with it.
          // The shell is not reaped yet, so the group's number is still its own.
          ::kill(-pid_, SIGKILL);
          reading_until = Steady::now() + after_exit;
        }
      }
      int wait_ms = -1;
      if (reading_until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*reading_until - Steady::now()).count();
        if (left <= 0) break;
        wait_ms = static_cast<int>(left);
      } else if (exit_fd_ < 0) {
        // No process descriptor to wake on: look at the shell now and then.
        wait_ms = 50;
      }
      std::array<pollfd, 3> watched{};
      for (std::size_t i = 0; i < 2; ++i) watched[i] = {fds_[i], POLLIN, 0};
      watched[2] = {reading_until ? -1 : exit_fd_, POLLIN, 0};
      if (::poll(watched.data(), watched.size(), wait_ms) < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_text(errno));
      }
      for (std::size_t i = 0; i < 2; ++i) {
        if (fds_[i] < 0 || watched[i].revents == 0) continue;
        const ssize_t got = ::read(fds_[i], chunk, sizeof chunk);
        if (got < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          return std::unexpected(system_text(errno));
        }
        if (got == 0) {
          ::close(fds_[i]);
          fds_[i] = -1;
          continue;
        }
        // Past `keep` the bytes are read and dropped, so a flood costs no memory and
        // the command is never stopped by a full pipe.
        std::string& into = *kept[i];
        const std::size_t room = keep - std::min(keep, into.size());
        const auto taken = std::min(room, static_cast<std::size_t>(got));
        into.append(chunk, taken);
        if (taken < static_cast<std::size_t>(got)) *cut[i] = true;
      }
    }
    // Whatever still holds an output (a process that left the group) writes into
    // nothing from now on.
    for (int& fd : fds_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    // Waited for without reaping first, so that `end_group` never signals a process
    // id that has been handed to someone else.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) return std::unexpected(system_text(errno));
    }
    // The outputs' end came first: what the shell left in its group ends with it too.
    if (!reading_until) ::kill(-pid_, SIGKILL);
    std::lock_guard lock(mutex_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return std::unexpected(system_text(errno));
    }
    reaped_ = true;
    if (WIFEXITED(status)) capture.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) capture.exit_code = 128 + WTERMSIG(status);
    capture.ended_by_request = ended_;
    return capture;
  }

  void end_group(GroupEnd how) override {
    std::lock_guard lock(mutex_);
    if (reaped_) return;
    ::kill(-pid_, how == GroupEnd::ask ? SIGTERM : SIGKILL);
    ended_ = true;
  }

 private:
  // Whether the shell has exited, without reaping it.
  std::expected<bool, std::string> shell_exited() const {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno != EINTR) return std::unexpected(system_text(errno));
    }
    return info.si_pid == pid_;
  }

  const pid_t pid_;
  std::array<int, 2> fds_;
  // Readable once the shell has exited; -1 where the system gives none.
  const int exit_fd_;
  std::mutex mutex_;
  bool reaped_ = false;
  bool ended_ = false;
};

struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::expected<std::shared_ptr<ChildProcess>, std::string> start_shell_command(const std::string& command,
                                                                              const std::filesystem::path& folder,
                                                                              const EnvironmentEntries& environment) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(system_text(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::unexpected(system_text(error));
  }

  SpawnSetup setup;
  posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], STDERR_FILENO);
  // Nothing else of the program's: not its relay connections, wake-up sockets or files,
  // whichever thread opened them and however.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // Its own process group, so that the time limit can end every process it started;
  // a clean signal state whatever this thread has blocked.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &default_signals);

  // "--": a command that starts with "-" or "+" is a command, not an option of sh.
  std::string program = "/bin/sh";
  std::string dash_c = "-c";
  std::string end_of_options = "--";
  std::string text = command;
  char* arguments[] = {program.data(), dash_c.data(), end_of_options.data(), text.data(), nullptr};
  std::vector<char*> variables;
  variables.reserve(environment.size() + 1);
  for (const std::string& entry : environment) variables.push_back(const_cast<char*>(entry.c_str()));
  variables.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, arguments, variables.data());
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return std::unexpected(system_text(spawned));
  }
  return std::make_shared<LinuxChildProcess>(pid, out_pipe[0], err_pipe[0]);
}

}  // namespace tidemote::platform
