#include "socket_closer.h"

#include "connected_sockets.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tidemote::test_relay {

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

void hold_writes(int local_port, int remote_port, bool held) {
  for (const ConnectedSocket& socket : connected_sockets()) {
    if (socket.local_port != local_port || socket.peer_port != remote_port) continue;
    const int cork = held ? 1 : 0;
    ::setsockopt(socket.descriptor, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
    return;
  }
}

void shut_down_connections(int local_port) {
  for (const ConnectedSocket& socket : connected_sockets()) {
    if (socket.local_port == local_port) ::shutdown(socket.descriptor, SHUT_RDWR);
  }
}

}  // namespace tidemote::test_relay
