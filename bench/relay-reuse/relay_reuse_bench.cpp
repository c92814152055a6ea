// Relay connection reuse: the local relay serves https on loopback with a certificate
// made for the run; each round makes two relay calls and times the second one from
// sending to its reply's head (the first byte). "new connection": each call on a
// client of its own, so the second pays the TCP and TLS handshakes again, as every
// call did when each built its own handles. "kept connection": both calls on one
// client, the second reusing the first one's connection. Prints the median and the
// 90th percentile of each, and in how many rounds the connection was indeed kept.
// Then the connections opened for 5 chat turns, each followed by its extraction as in
// use: "stopping at the stream's end" reads each reply as the turn once did, ending
// the transfer at the done record or [DONE] (which closes the connection); "keeping a
// body that ends with the stream" is the program's turn, which also ends at the
// stream's end but reads the body's end when it came in the same read, and then
// keeps the connection.
//   relay-reuse-bench [ROUNDS]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "chat/chat_turn.h"
#include "chat/extraction.h"
#include "platform/headless/headless_shell.h"
#include "relay/event_stream.h"
#include "relay/relay_client.h"
#include "relay/relay_request.h"
#include "self_signed_certificate.h"
#include "test_relay.h"

namespace {

using namespace tidemote;
using SteadyClock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// Microseconds from sending GET /v1/me until the reply's head is in; negative on failure.
double time_to_first_byte(const relay::RelayClient& client, const std::string& base_url) {
  relay::HttpRequest request;
  request.url = relay::relay_url(base_url, "/v1/me");
  request.headers.push_back({"X-Tidemote-Device", "bench"});
  SteadyClock::time_point head_at;
  const auto started = SteadyClock::now();
  const auto head = client.send_streaming(
      request,
      [&](const relay::ResponseHead&) {
        head_at = SteadyClock::now();
        return relay::BodyReading::whole;
      },
      [](std::string_view) { return relay::AfterPiece::more; });
  if (!head) {
    std::fprintf(stderr, "relay-reuse: a call failed: %s\n", head.error().text.c_str());
    return -1;
  }
  return std::chrono::duration<double, std::micro>(head_at - started).count();
}

// A chat turn read as it was before the end of a stream was read through: the
// transfer ends at the done record or the end marker.
bool turn_stopping_at_the_stream_end(const relay::RelayAccess& access) {
  relay::HttpRequest request;
  request.method = "POST";
  request.url = chat::chat_url(access.base_url);
  relay::add_relay_headers(request, access);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = chat::chat_request_json(access, {chat::user_message("你好")}, {}, "").dump();
  relay::LineSplitter lines;
  const relay::LineSplitter::LineHandler on_line = [](std::string_view line) {
    const relay::StreamLine read = relay::read_stream_line(line);
    return !std::holds_alternative<relay::StreamDone>(read) && !std::holds_alternative<relay::StreamEndMarker>(read);
  };
  const auto head = access.client.send_streaming(
      request, [](const relay::ResponseHead&) { return relay::BodyReading::pieces; },
      [&](std::string_view piece) {
        const auto more = lines.feed(piece, on_line);
        return more && *more ? relay::AfterPiece::more : relay::AfterPiece::stop;
      });
  return head && head->status == 200;
}

// The connections that 5 turns with their extractions opened: distinct client ports.
int connections_for_turns(test_relay::TestRelay& relay, const relay::ClientSettings& settings, bool as_before) {
  const relay::RelayClient client(settings);
  const relay::RelayAccess access{relay.base_url(), "bench", std::string("bench-token"), client, false};
  platform::HeadlessShell shell;
  const std::size_t earlier = relay.received_requests().size();
  for (int turn = 0; turn < 5; ++turn) {
    const bool replied = as_before
                             ? turn_stopping_at_the_stream_end(access)
                             : chat::request_chat_reply(access, {chat::user_message("你好")}, {}, "", shell).has_value();
    if (!replied || !chat::request_extraction(access, "我喜欢猫", {}).has_value()) {
      std::fprintf(stderr, "relay-reuse: a turn or its extraction failed\n");
      return -1;
    }
  }
  const auto received = relay.received_requests();
  std::vector<int> ports;
  for (std::size_t index = earlier; index < received.size(); ++index) ports.push_back(received[index].remote_port);
  std::sort(ports.begin(), ports.end());
  return static_cast<int>(std::unique(ports.begin(), ports.end()) - ports.begin());
}

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tidemote-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;

  TemporaryFolder folder;
  if (folder.path().empty()) {
    std::fprintf(stderr, "relay-reuse: no temporary folder\n");
    return 1;
  }
  const auto certificate = folder.path() / "relay.crt";
  const auto key = folder.path() / "relay.key";
  if (auto written = test_relay::write_self_signed_certificate(certificate, key); !written) {
    std::fprintf(stderr, "relay-reuse: %s\n", written.error().c_str());
    return 1;
  }
  test_relay::TestRelayOptions options;
  options.tls = test_relay::TestRelayOptions::Tls{certificate, key};
  options.reply_piece_delay = std::chrono::milliseconds(2);
  test_relay::TestRelay relay(options);
  if (const auto port = relay.start(0); !port) {
    std::fprintf(stderr, "relay-reuse: relay did not start: %s\n", port.error().c_str());
    return 1;
  }
  // The product's client settings but for trusting this run's certificate alone.
  relay::ClientSettings settings;
  settings.trusted_certificates_file = certificate.string();

  std::vector<double> fresh;
  std::vector<double> kept;
  int kept_rounds = 0;  // rounds whose second call came on the first call's connection
  for (int round = 0; round < rounds; ++round) {
    {
      const relay::RelayClient first(settings);
      const relay::RelayClient second(settings);
      if (time_to_first_byte(first, relay.base_url()) < 0) return 1;
      const double micros = time_to_first_byte(second, relay.base_url());
      if (micros < 0) return 1;
      fresh.push_back(micros);
    }
    {
      const relay::RelayClient client(settings);
      if (time_to_first_byte(client, relay.base_url()) < 0) return 1;
      const double micros = time_to_first_byte(client, relay.base_url());
      if (micros < 0) return 1;
      kept.push_back(micros);
      const auto received = relay.received_requests();
      if (received.size() >= 2 &&
          received[received.size() - 1].remote_port == received[received.size() - 2].remote_port) {
        ++kept_rounds;
      }
    }
  }

  // A session for the turns, made through the relay's control interface.
  relay::HttpRequest session;
  session.method = "POST";
  session.url = relay.base_url() + "/control/sessions";
  session.headers.push_back({"Content-Type", "application/json"});
  session.body = R"({"token":"bench-token","email":"bench@example.com"})";
  if (const auto made = relay::RelayClient(settings).send(session); !made || made->head.status != 200) {
    std::fprintf(stderr, "relay-reuse: no session for the turns\n");
    return 1;
  }
  const int before = connections_for_turns(relay, settings, true);
  const int now = connections_for_turns(relay, settings, false);
  if (before < 0 || now < 0) return 1;
  relay.stop();

  std::printf("relay-reuse: %d rounds of two calls, https on loopback\n", rounds);
  std::printf("  second call, time to first byte: new connection median %.0f us, p90 %.0f us\n", percentile(fresh, 0.5),
              percentile(fresh, 0.9));
  std::printf("  second call, time to first byte: kept connection median %.0f us, p90 %.0f us\n", percentile(kept, 0.5),
              percentile(kept, 0.9));
  std::printf("  kept connection: the second call came on the first call's connection in %d of %d rounds\n",
              kept_rounds, rounds);
  std::printf("  5 chat turns, each with its extraction (10 calls): connections opened\n");
  std::printf("    stopping the transfer at the stream's end (as before): %d\n", before);
  std::printf("    keeping a body that ends with the stream: %d\n", now);
  return 0;
}
