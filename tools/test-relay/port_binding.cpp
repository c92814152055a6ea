/*
 * Sets the address reuse option on a socket and, after a failed bind, repeats the bind on a
 * throwaway socket to learn the reason. Both uses share listen_alone, so the probe meets the same
 * conditions as the real socket.
 */
#include "port_binding.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tidemote::test_relay {

void listen_alone(int socket) {
  const int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

std::string why_not_bound(const std::string& host, int port) {
  const std::string where = host + ":" + std::to_string(port);
  // The library keeps the reason to itself; a second bind of the same kind finds it.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return "cannot bind " + where;
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return "cannot bind " + where + ": " + std::strerror(errno);
  listen_alone(probe);
  const bool bound = ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // Saved before close, which may overwrite errno.
  const int reason = errno;
  ::close(probe);
  // The second bind can succeed, for instance when the port was freed in between; no reason is
  // then known, so none is given.
  if (bound) return "cannot bind " + where;
  if (reason == EADDRINUSE) {
    return "port " + std::to_string(port) + " on " + host +
           " is taken: another program listens there (another test relay, or a `make run` still running?); "
           "end it, or start this one with another --port";
  }
  return "cannot bind " + where + ": " + std::strerror(reason);
}

}  // namespace tidemote::test_relay
