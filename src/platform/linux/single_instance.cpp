// One running instance per user and data folder: an abstract unix socket whose name
// is made of the application identifier, the user id and the resolved data folder.
// The first launch listens on it; a later launch connects, knocks, waits for the
// acknowledgement and is told to exit. Peers of another user are ignored, and a
// name held by another user is refused rather than trusted.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/os.h"

namespace tidemote::platform {

namespace {

constexpr std::string_view knock_text = "knock\n";
constexpr std::string_view ack_text = "ack\n";
constexpr int answer_timeout_ms = 5000;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

uint64_t fnv1a(std::string_view text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string socket_name(const std::filesystem::path& data_folder, std::string_view identifier) {
  std::string name(identifier);
  name += ".instance.";
  name += std::to_string(::getuid());
  // The stores live in the data folder: whatever the session looks like (su, ssh,
  // cron, a systemd unit), one folder is served by one instance. Links are
  // resolved, so two spellings of one folder share a guard.
  std::error_code ignored;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(data_folder, ignored);
  if (resolved.empty()) resolved = data_folder.lexically_normal();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(resolved.string())));
  name += '.';
  name += hex;
  return name;
}

socklen_t make_address(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::size_t length = std::min(name.size(), sizeof(address.sun_path) - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);  // sun_path[0] == 0: abstract
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until `expected` has arrived or the time runs out.
bool read_expected(int fd, std::string_view expected, int timeout_ms) {
  std::string got;
  while (got.size() < expected.size()) {
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[16];
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, expected.size() - got.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got == expected;
}

class ListeningGuard final : public SingleInstanceGuard {
 public:
  ListeningGuard(int listen_fd, int stop_read_fd, int stop_write_fd, std::function<void()> on_second_launch)
      : listen_fd_(listen_fd), stop_read_fd_(stop_read_fd), stop_write_fd_(stop_write_fd) {
    listener_ = std::thread([this, callback = std::move(on_second_launch)] { listen(callback); });
  }
  ~ListeningGuard() override {
    const char byte = 0;
    while (::write(stop_write_fd_, &byte, 1) < 0 && errno == EINTR) {
    }
    listener_.join();
    ::close(listen_fd_);
    ::close(stop_read_fd_);
    ::close(stop_write_fd_);
  }

 private:
  void listen(const std::function<void()>& on_second_launch) {
    for (;;) {
      pollfd waiting[2] = {{listen_fd_, POLLIN, 0}, {stop_read_fd_, POLLIN, 0}};
      if (::poll(waiting, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (waiting[1].revents != 0) return;
      if ((waiting[0].revents & POLLIN) == 0) continue;
      const int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      // Only the same user may bring this instance forward; a knock must arrive promptly
      // so that a silent peer cannot hold the listener.
      if (peer_is_same_user(peer) && read_expected(peer, knock_text, answer_timeout_ms)) {
        if (on_second_launch) on_second_launch();
        write_all(peer, ack_text);
      }
      ::close(peer);
    }
  }

  int listen_fd_;
  int stop_read_fd_;
  int stop_write_fd_;
  std::thread listener_;
};

enum class KnockOutcome { acknowledged, nobody_listening, failed };

KnockOutcome knock(const sockaddr_un& address, socklen_t length, std::string& error) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno_text("cannot create a socket");
    return KnockOutcome::failed;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const bool absent = errno == ECONNREFUSED || errno == ENOENT;
    error = errno_text("cannot reach the running instance");
    ::close(fd);
    return absent ? KnockOutcome::nobody_listening : KnockOutcome::failed;
  }
  if (!peer_is_same_user(fd)) {
    ::close(fd);
    error = "the single-instance name is held by another user's process";
    return KnockOutcome::failed;
  }
  const bool answered = write_all(fd, knock_text) && read_expected(fd, ack_text, answer_timeout_ms);
  ::close(fd);
  if (!answered) {
    error = "the running instance did not answer";
    return KnockOutcome::failed;
  }
  return KnockOutcome::acknowledged;
}

}  // namespace

Result<std::unique_ptr<SingleInstanceGuard>> acquire_single_instance(const std::filesystem::path& data_folder,
                                                                     std::string_view identifier,
                                                                     std::function<void()> on_second_launch) {
  sockaddr_un address{};
  const socklen_t length = make_address(socket_name(data_folder, identifier), address);
  std::string error;
  // A listener that is just going away leaves a short window in which neither the
  // bind nor the knock succeeds; try a few times.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text("cannot create a socket"));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      if (::listen(fd, 8) != 0) {
        const std::string listen_error = errno_text("cannot listen");
        ::close(fd);
        return std::unexpected(listen_error);
      }
      int stop_pipe[2];
      if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
        const std::string pipe_error = errno_text("cannot create a pipe");
        ::close(fd);
        return std::unexpected(pipe_error);
      }
      return std::make_unique<ListeningGuard>(fd, stop_pipe[0], stop_pipe[1], std::move(on_second_launch));
    }
    const int bind_errno = errno;
    ::close(fd);
    if (bind_errno != EADDRINUSE) {
      errno = bind_errno;
      return std::unexpected(errno_text("cannot bind the single-instance socket"));
    }
    switch (knock(address, length, error)) {
      case KnockOutcome::acknowledged:
        return std::unique_ptr<SingleInstanceGuard>();
      case KnockOutcome::failed:
        return std::unexpected(error);
      case KnockOutcome::nobody_listening:
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * (attempt + 1)));
        break;
    }
  }
  return std::unexpected(error.empty() ? std::string("cannot take the single-instance socket") : error);
}

}  // namespace tidemote::platform
