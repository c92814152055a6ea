#pragma once
// Drops an accepted connection without a reply. The HTTP library hands handlers no
// socket, so the socket is found by its two ends among the process's descriptors.
#include <string>

namespace tidemote::test_relay {

// Resets the connection whose local end is `local_port` and whose peer end is
// `remote_port` on the loopback interface. False when no such socket was found.
bool reset_connection(int local_port, int remote_port);

}  // namespace tidemote::test_relay
