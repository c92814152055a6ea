#pragma once
// A local relay on loopback for tests and the local run. It answers every relay
// endpoint with plausible data (streamed chat replies, e-mail-link logins that
// confirm themselves after a moment, quota, extraction, sync with revisions) and
// lets tests choose faults per route through a control interface under /control/.
// It logs one line per request and never a bearer token.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tidemote::test_relay {

inline constexpr int default_port = 8765;

struct TestRelayOptions {
  // Request lines go here; none when null.
  std::ostream* log = nullptr;
  // How long an e-mail login stays "pending" before it confirms itself, as in the
  // local run; without one it waits for POST /control/logins/confirm.
  std::optional<std::chrono::milliseconds> login_confirm_delay{std::chrono::milliseconds(1500)};
  // The longest a hang or a stall lasts when nobody stops the relay.
  std::chrono::milliseconds longest_hang{60000};
  // The pause between the pieces of a generated reply stream.
  std::chrono::milliseconds reply_piece_delay{40};
  // Characters per piece of a generated reply stream.
  std::size_t reply_piece_characters = 2;
  uint32_t daily_limit = 50;
  // Sync uploads larger than this get HTTP 413.
  std::size_t max_sync_bytes = 1000000;
  // Where the local run keeps sessions and accounts across restarts (read at start,
  // replaced on every change). Tests leave it unset: each relay starts with none.
  std::optional<std::filesystem::path> state_file;
  // Serve https with this certificate and private key (PEM files) instead of http.
  struct Tls {
    std::filesystem::path certificate;
    std::filesystem::path key;
  };
  std::optional<Tls> tls;
};

// What arrived, for tests to inspect. The bearer token is kept only here, in memory.
struct ReceivedRequest {
  std::string method;
  std::string path;
  std::optional<std::string> device_id;
  std::optional<std::string> authorization;
  std::string content_type;
  std::string user_agent;
  std::string body;
  // The client's end of the connection it came on: equal for requests on one connection.
  int remote_port = 0;
};

class TestRelay {
 public:
  explicit TestRelay(TestRelayOptions options = {});
  ~TestRelay();
  TestRelay(const TestRelay&) = delete;
  TestRelay& operator=(const TestRelay&) = delete;

  // Listens on 127.0.0.1 at `port` (0: any free port) on a thread of its own and
  // returns the port taken; first reads the state file, when there is one.
  std::expected<int, std::string> start(int port);
  // Ends every hang and stall, the connections that clients keep open between
  // requests, then the server. Safe to call twice.
  void stop();

  int port() const;
  // "http://127.0.0.1:<port>", or https when it serves TLS.
  std::string base_url() const;

  std::vector<ReceivedRequest> received_requests() const;
  // When each piece of a streamed body was handed to the socket, in order.
  std::vector<std::chrono::steady_clock::time_point> stream_piece_times() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tidemote::test_relay
