#pragma once
// The relay's port is its own. The HTTP library's listening sockets default to
// SO_REUSEPORT, which lets a second relay listen on a port beside the first and
// take half of its connections; the relay binds with SO_REUSEADDR only, so that a
// restart finds its port free although the last run's connections still linger.
#include <string>

namespace tidemote::test_relay {

// The options of the relay's listening socket (the HTTP library's socket hook).
void listen_alone(int socket);

// Why `host`:`port` could not be bound, for the person who started the relay; says
// that the port is taken when something else listens there.
std::string why_not_bound(const std::string& host, int port);

}  // namespace tidemote::test_relay
