#include "socket_closer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace tidemote::test_relay {
namespace {

int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

struct ConnectedSocket {
  int descriptor;
  int local_port;
  int peer_port;
};

// The process's connected sockets (a listening socket has no peer and is left out).
std::vector<ConnectedSocket> connected_sockets() {
  std::vector<ConnectedSocket> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int descriptor = -1;
    try {
      descriptor = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_length = sizeof local;
    socklen_t peer_length = sizeof peer;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) continue;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) continue;
    found.push_back({descriptor, port_of(local), port_of(peer)});
  }
  return found;
}

}  // namespace

bool reset_connection(int local_port, int remote_port) {
  for (const ConnectedSocket& socket : connected_sockets()) {
    if (socket.local_port != local_port || socket.peer_port != remote_port) continue;
    const int descriptor = socket.descriptor;
    // Both directions end before any reply is written: the client sees the connection
    // closed with nothing received. The zero linger time makes the library's later close
    // a reset instead of a wait.
    const linger abort_on_close{1, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    ::shutdown(descriptor, SHUT_RDWR);
    return true;
  }
  return false;
}

void shut_down_connections(int local_port) {
  for (const ConnectedSocket& socket : connected_sockets()) {
    if (socket.local_port == local_port) ::shutdown(socket.descriptor, SHUT_RDWR);
  }
}

}  // namespace tidemote::test_relay
