/*
 * Accepts CONNECT requests on a loopback port and carries bytes between each client and the target
 * it names. One thread accepts connections and gives each client a thread of its own, which reads
 * the request head, records the target, then refuses or opens the tunnel. The threads share a stop
 * flag, looked at between polls of at most 50 ms, and a mutex that guards the lists of threads and
 * targets.
 */
#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tidemote::testing {
namespace {

// How often a waiting thread looks whether the proxy is stopping.
constexpr int poll_interval_ms = 50;

// send may take only part of the data, so the loop advances until nothing is left. MSG_NOSIGNAL
// makes a closed peer an error return instead of a SIGPIPE that would end the test process.
bool send_all(int descriptor, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t sent = ::send(descriptor, data, length, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

bool send_text(int descriptor, const std::string& text) { return send_all(descriptor, text.data(), text.size()); }

// "CONNECT 127.0.0.1:4433 HTTP/1.1" gives the host and port; only loopback hosts.
bool read_loopback_target(const std::string& head, std::string& target, sockaddr_in& address) {
  const std::string method = "CONNECT ";
  if (head.rfind(method, 0) != 0) return false;
  const size_t end = head.find(' ', method.size());
  if (end == std::string::npos) return false;
  target = head.substr(method.size(), end - method.size());
  const size_t colon = target.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = target.substr(0, colon);
  if (host == "localhost") host = "127.0.0.1";
  address = {};
  address.sin_family = AF_INET;
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return false;
  if ((ntohl(address.sin_addr.s_addr) >> 24) != 127) return false;
  try {
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(target.substr(colon + 1))));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

ConnectProxy::ConnectProxy(Mode mode) : mode_(mode) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is still 0, so bind picks a free one and getsockname writes it back
  // for url().
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("the test proxy cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses the listener at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  // The acceptor ends first, so no tunnel can be added after the list is taken below.
  acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> tunnels;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but joined without it: a tunnel thread may still need the mutex to
    // record its target.
    tunnels.swap(tunnels_);
  }
  for (std::thread& tunnel : tunnels) tunnel.join();
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::connect_targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void ConnectProxy::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, poll_interval_ms) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    // The new thread owns the client descriptor and closes it whichever way serve() returns.
    tunnels_.emplace_back([this, client] {
      serve(client);
      ::close(client);
    });
  }
}

void ConnectProxy::serve(int client) {
  // The request head, up to its empty line; a client sends nothing more before the answer.
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    // Checked before each read of up to 1024 bytes, so a head can grow to 9216 bytes at most.
    if (stopping_ || head.size() > 8192) return;
    pollfd waiting{client, POLLIN, 0};
    if (::poll(&waiting, 1, poll_interval_ms) <= 0) continue;
    char buffer[1024];
    const ssize_t received = ::recv(client, buffer, sizeof buffer, 0);
    if (received <= 0) return;
    head.append(buffer, static_cast<size_t>(received));
  }
  std::string target;
  sockaddr_in address{};
  if (!read_loopback_target(head, target, address)) {
    send_text(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded before the mode is looked at, so refused tunnels and failed connections are listed
    // too.
    targets_.push_back(target);
  }
  if (mode_ == Mode::refuse) {
    send_text(client, "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\nrefused");
    return;
  }
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (upstream >= 0) ::close(upstream);
    send_text(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (send_text(client, "HTTP/1.1 200 Connection established\r\nProxy-Agent: tidemote-test-proxy\r\n\r\n")) {
    // Both ways until either side closes.
    pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    char buffer[16384];
    bool open = true;
    while (open && !stopping_) {
      if (::poll(ends, 2, poll_interval_ms) <= 0) continue;
      for (int side = 0; side < 2 && open; ++side) {
        // A hang-up or error also goes on to recv, whose result of 0 or less ends the tunnel.
        if ((ends[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t received = ::recv(ends[side].fd, buffer, sizeof buffer, 0);
        // Side 0 is the client and side 1 the upstream, so 1 - side is the opposite end.
        open = received > 0 && send_all(ends[1 - side].fd, buffer, static_cast<size_t>(received));
      }
    }
  }
  ::close(upstream);
}

}  // namespace tidemote::testing
