#pragma once
// A small HTTP proxy on loopback that answers CONNECT, as the proxies between a
// user and the relay do: it either opens the tunnel ("200 Connection established")
// and carries the bytes both ways, or refuses it with 403. It tunnels only to
// loopback addresses and counts the tunnels it was asked for.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tidemote::testing {

class ConnectProxy {
 public:
  enum class Mode { tunnel, refuse };

  explicit ConnectProxy(Mode mode = Mode::tunnel);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:<port>", for https_proxy.
  std::string url() const;
  // The targets of the CONNECT requests received, such as "127.0.0.1:4433", in order.
  std::vector<std::string> connect_targets() const;

 private:
  void accept_loop();
  void serve(int client);

  const Mode mode_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> tunnels_;
  std::vector<std::string> targets_;
};

}  // namespace tidemote::testing
