#pragma once
// Drops accepted connections: one without a reply, or all of them at the end; and lets
// several writes on one leave together. The HTTP library hands handlers no socket, so
// the socket is found by its two ends among the process's descriptors.
#include <string>

namespace tidemote::test_relay {

// Resets the connection whose local end is `local_port` and whose peer end is
// `remote_port` on the loopback interface. False when no such socket was found.
bool reset_connection(int local_port, int remote_port);

// While `held`, what is written on the connection whose ends are `local_port` and
// `remote_port` is held back and leaves in as few segments as it fills; letting go
// sends it at once. Several writes so reach the client together, as one write would.
void hold_writes(int local_port, int remote_port, bool held);

// Shuts down every accepted connection whose local end is `local_port`: the clients
// see them closed, and whoever waits to read from them returns.
void shut_down_connections(int local_port);

}  // namespace tidemote::test_relay
