#pragma once
// The local test relay started in-process on a free loopback port, with helpers
// that drive its control interface over HTTP the way any test client would.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "relay/relay_client.h"
#include "self_signed_certificate.h"
#include "support/temp_folder.h"
#include "test_relay.h"

namespace tidemote::testing {

// Relay settings that keep tests quick: logins confirm at once, streams do not dawdle.
inline test_relay::TestRelayOptions quick_relay_options() {
  test_relay::TestRelayOptions options;
  options.login_confirm_delay = std::chrono::milliseconds(100);
  options.reply_piece_delay = std::chrono::milliseconds(1);
  options.longest_hang = std::chrono::seconds(20);
  return options;
}

// A time limit that ends a hang or a stall in well under a second.
inline constexpr std::chrono::milliseconds quick_limit{600};

// What the test relay holds on purpose, for a time limit to end: nothing, its headers
// (a hang), or the rest of a body it has begun (a stall).
enum class HeldByRelay { nothing, headers, body };

// What a fault of the test relay ({"kind": ..., "ending": ...}) holds.
inline HeldByRelay held_by(const nlohmann::json& fault) {
  const std::string kind = fault.value("kind", std::string("reply"));
  if (kind == "hang") return HeldByRelay::headers;
  if (kind == "stall_stream" || (kind == "stream" && fault.value("ending", std::string("end")) == "stall")) {
    return HeldByRelay::body;
  }
  return HeldByRelay::nothing;
}

// Client settings for tests: the standard time limits, which no load crosses while the
// relay answers, with a quick limit only for what the relay holds, so that the test
// sees that limit end the wait without waiting out a standard one.
inline relay::ClientSettings client_settings(HeldByRelay held = HeldByRelay::nothing) {
  relay::ClientSettings settings;
  if (held == HeldByRelay::headers) settings.headers_timeout = quick_limit;
  if (held == HeldByRelay::body) {
    settings.body_timeout = quick_limit;
    settings.read_idle_timeout = quick_limit;
  }
  return settings;
}

inline relay::RelayClient relay_client(HeldByRelay held = HeldByRelay::nothing) {
  return relay::RelayClient(client_settings(held));
}

// A fresh self-signed certificate for 127.0.0.1 in a temporary folder, for a test
// relay that serves https; clients trust exactly this certificate.
class TlsCertificate {
 public:
  TlsCertificate() {
    if (auto written = test_relay::write_self_signed_certificate(certificate(), key()); !written) {
      throw std::runtime_error("test certificate: " + written.error());
    }
  }
  std::filesystem::path certificate() const { return folder_ / "relay.crt"; }
  std::filesystem::path key() const { return folder_ / "relay.key"; }

  test_relay::TestRelayOptions serving(test_relay::TestRelayOptions options) const {
    options.tls = test_relay::TestRelayOptions::Tls{certificate(), key()};
    return options;
  }
  relay::ClientSettings trusted_by(relay::ClientSettings settings) const {
    settings.trusted_certificates_file = certificate().string();
    return settings;
  }

 private:
  TempFolder folder_;
};

// Standard Base64, for fault pieces that are not valid UTF-8 ("pieces_base64").
inline std::string base64(const std::string& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::size_t at = 0;
  for (; at + 2 < bytes.size(); at += 3) {
    const uint32_t group = (static_cast<unsigned char>(bytes[at]) << 16) |
                           (static_cast<unsigned char>(bytes[at + 1]) << 8) | static_cast<unsigned char>(bytes[at + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(alphabet[(group >> shift) & 63]);
  }
  if (at < bytes.size()) {
    const bool two = at + 1 < bytes.size();
    const uint32_t group =
        (static_cast<unsigned char>(bytes[at]) << 16) | (two ? static_cast<unsigned char>(bytes[at + 1]) << 8 : 0);
    text.push_back(alphabet[(group >> 18) & 63]);
    text.push_back(alphabet[(group >> 12) & 63]);
    text.push_back(two ? alphabet[(group >> 6) & 63] : '=');
    text.push_back('=');
  }
  return text;
}

class TestRelayFixture {
 public:
  explicit TestRelayFixture(test_relay::TestRelayOptions options = quick_relay_options())
      : relay_(options), tls_certificate_(options.tls ? std::optional(options.tls->certificate) : std::nullopt) {
    const auto port = relay_.start(0);
    if (!port) throw std::runtime_error("test relay did not start: " + port.error());
  }

  std::string base_url() const { return relay_.base_url(); }
  test_relay::TestRelay& relay() { return relay_; }

  // POST /control/faults with {"route": ..., "kind": ..., ...}.
  void set_fault(const nlohmann::json& fault) { control("POST", "/control/faults", fault); }
  // A raw streamed body on a route: the pieces are written one by one, then the stream
  // ends ("end"), is cut ("cut") or stops sending ("stall").
  void set_stream_fault(const std::string& route, const std::vector<std::string>& pieces,
                        const std::string& ending = "end", int piece_delay_ms = 5,
                        const std::string& content_type = "text/event-stream") {
    nlohmann::json encoded = nlohmann::json::array();
    for (const auto& piece : pieces) encoded.push_back(base64(piece));
    set_fault({{"route", route},
               {"kind", "stream"},
               {"content_type", content_type},
               {"pieces_base64", encoded},
               {"piece_delay_ms", piece_delay_ms},
               {"ending", ending}});
  }
  void clear_faults() { control("DELETE", "/control/faults", nullptr); }
  // Ends the hangs and stalls going on now (a stalled stream closes after its pieces).
  void release_holds() { control("POST", "/control/release", nullptr); }
  void add_session(const std::string& token, const std::string& email = "user@example.com") {
    control("POST", "/control/sessions", {{"token", token}, {"email", email}});
  }
  void expire_session(const std::string& token) { control("POST", "/control/sessions/expire", {{"token", token}}); }
  // Clicks the login link of a pending request (the newest when none is named).
  void confirm_login(const std::string& request_id = "") {
    control("POST", "/control/logins/confirm", {{"request_id", request_id}});
  }
  void set_quota(uint32_t daily_limit, uint32_t daily_used) {
    control("POST", "/control/quota", {{"daily_limit", daily_limit}, {"daily_used", daily_used}});
  }

  // The requests that reached a route, in order.
  std::vector<test_relay::ReceivedRequest> requests_to(const std::string& path) const {
    std::vector<test_relay::ReceivedRequest> found;
    for (auto& request : relay_.received_requests()) {
      if (request.path == path) found.push_back(std::move(request));
    }
    return found;
  }

 private:
  void control(const std::string& method, const std::string& path, const nlohmann::json& body) {
    httplib::Client client(relay_.base_url());
    if (tls_certificate_) client.set_ca_cert_path(tls_certificate_->c_str());
    const std::string text = body.is_null() ? std::string() : body.dump();
    const auto result = method == "POST" ? client.Post(path, text, "application/json") : client.Delete(path);
    if (!result || result->status != 200) {
      throw std::runtime_error("test relay control call failed: " + method + " " + path +
                               (result ? " -> " + result->body : std::string()));
    }
  }

  test_relay::TestRelay relay_;
  std::optional<std::filesystem::path> tls_certificate_;
};

}  // namespace tidemote::testing
