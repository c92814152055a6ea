#pragma once
// The connections this process holds open to a port on loopback, read from its own
// descriptors: a client's end is listed until the client closes it, so a test can
// tell whether a call gave its connection up before it returned.
#include <vector>

#include "connected_sockets.h"

namespace tidemote::testing {

// The local ports of this process's sockets whose peer end is `port`. The ends that
// a server in this process accepted on `port` itself are left out.
inline std::vector<int> ports_connected_to(int port) {
  std::vector<int> found;
  for (const test_relay::ConnectedSocket& socket : test_relay::connected_sockets()) {
    if (socket.peer_port == port && socket.local_port != port) found.push_back(socket.local_port);
  }
  return found;
}

}  // namespace tidemote::testing
