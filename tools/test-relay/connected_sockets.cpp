/*
 * Walks the process's open descriptors under /proc/self/fd and keeps those that have both a local
 * and a peer address, with the two ports. If the directory cannot be opened, the list is empty.
 */
#include "connected_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

namespace tidemote::test_relay {
namespace {

// Ports are stored in network byte order, hence ntohs. Other families, such as Unix sockets, give
// -1.
int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

}  // namespace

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
    // Fails for descriptors that are not sockets, including the one the directory walk itself
    // holds open.
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) continue;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) continue;
    found.push_back({descriptor, port_of(local), port_of(peer)});
  }
  return found;
}

}  // namespace tidemote::test_relay
