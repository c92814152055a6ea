#pragma once
// The process's connected sockets, read from its own descriptors: a listening socket
// has no peer and is left out.
#include <vector>

namespace tidemote::test_relay {

struct ConnectedSocket {
  int descriptor;
  int local_port;
  int peer_port;
};

std::vector<ConnectedSocket> connected_sockets();

}  // namespace tidemote::test_relay
