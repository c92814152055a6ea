#pragma once
// The connections this process holds open to a port on loopback, read from its own
// descriptors: a client's end is listed until the client closes it, so a test can
// tell whether a call gave its connection up before it returned.
#include <netinet/in.h>
#include <sys/socket.h>

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tidemote::testing {

// The local ports of this process's sockets whose peer end is `port`. The ends that
// a server in this process accepted on `port` itself are left out.
inline std::vector<int> ports_connected_to(int port) {
  const auto port_of = [](const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
      return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port));
    if (address.ss_family == AF_INET6) {
      return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port));
    }
    return -1;
  };
  std::vector<int> found;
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
    if (port_of(peer) == port && port_of(local) != port) found.push_back(port_of(local));
  }
  return found;
}

}  // namespace tidemote::testing
