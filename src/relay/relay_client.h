#pragma once
// The one HTTP client of every relay call, on libcurl. A client is its settings and
// its kept connections behind a shared pointer, so copying it is cheap: callers copy
// it out from under the relay lock and make their request without holding the lock.
// Each request borrows libcurl handles that no other thread uses meanwhile, so one
// client serves many threads, and connections stay open between calls to the relay.
//
// Safety rules that hold for every request:
// - only http and https; no redirect is ever followed;
// - TLS peer and host verification stay on;
// - the proxy is the one the settings name for the URL's scheme, and its answer to
//   a tunnel request is never taken for the reply: callers see the relay's own head;
// - a header value with a control character fails the request before anything is sent;
// - a request goes out at most once: libcurl's own second sending after a kept
//   connection broke before the reply is refused, and the call ends as one on a
//   fresh connection would (nothing received);
// - error texts come from libcurl and this file, never from header values, so a
//   bearer token never reaches an error text or a log.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/proxy_settings.h"

namespace tidemote::relay {

// "tidemote/0.2.0 (WebKitGTK)": the product, its version and the web-view shell.
std::string relay_user_agent();

struct ClientSettings {
  // From the start of a request until its status and headers are in (connecting included).
  std::chrono::milliseconds headers_timeout{30000};
  // Reading a whole body, counted from the end of the headers.
  std::chrono::milliseconds body_timeout{30000};
  // Each wait for more data while a body is read in pieces (the chat stream).
  std::chrono::milliseconds read_idle_timeout{30000};
  std::string user_agent = relay_user_agent();
  // None by default; the program passes the ones of its environment.
  ProxySettings proxy;
  // When set, the only certificates trusted (a loopback server's own, in tests and
  // benchmarks); otherwise the system's store. Verification is on either way.
  std::string trusted_certificates_file;
};

// The longest body read whole. The largest reply of the relay is a cloud state,
// which a sync keeps under a megabyte; anything far beyond is no relay reply and
// is refused rather than held in memory.
inline constexpr std::size_t longest_whole_body = 16u << 20;

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT or DELETE
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;

  // Case-insensitive, as header names are.
  bool has_header(std::string_view name) const;
};

struct ResponseHead {
  uint16_t status = 0;
  // The first Content-Type value; empty when absent or when it holds a byte other
  // than a tab or a visible ASCII character.
  std::string content_type;
};

struct HttpResponse {
  ResponseHead head;
  std::string body;
};

// Why a request came back without a complete reply.
struct TransportError {
  enum class Stage {
    sending,       // nothing usable arrived: no status is known
    reading_body,  // the status and headers arrived, the body did not
  };
  Stage stage = Stage::sending;
  std::string text;
  std::optional<uint16_t> status;  // set for reading_body
};

// What the caller wants after a piece of the body.
enum class AfterPiece {
  more,  // the next piece
  // Nothing more, and the call returns without waiting for the body's end. What
  // follows in the same read (what libcurl holds already) is dropped, up to the bound
  // below; when the body ended within it, the connection is kept for the next call,
  // otherwise it is closed before the call returns. Nothing is handed on to a later
  // call, which never waits for the rest of another's body.
  ignore_rest,
  stop,  // nothing more: the transfer ends now and its connection is closed
};

// The bound on what is dropped after the caller has all it wants: the few bytes
// that close a stream, not a body that keeps coming.
inline constexpr std::size_t longest_ignored_rest = 16 * 1024;

// How the body after a given head is to be read.
enum class BodyReading {
  whole,   // the body time limit covers the whole body
  pieces,  // the idle time limit covers each wait for more
};

class RelayClient {
 public:
  // The standard client: 30-second limits and the relay user agent.
  RelayClient();
  explicit RelayClient(ClientSettings settings);

  const ClientSettings& settings() const;

  // Sends the request and reads the whole body (at most longest_whole_body bytes).
  std::expected<HttpResponse, TransportError> send(const HttpRequest& request) const;

  // Sends the request and hands the body over as it arrives. `on_head` sees the status
  // and content type before any of the body and chooses how it is read; `on_piece` gets
  // every piece in order and says whether it wants more; ending the reading early is
  // not a failure. A body read whole that grows beyond longest_whole_body is a
  // reading_body failure.
  using HeadHandler = std::function<BodyReading(const ResponseHead&)>;
  using PieceHandler = std::function<AfterPiece(std::string_view piece)>;
  std::expected<ResponseHead, TransportError> send_streaming(const HttpRequest& request, const HeadHandler& on_head,
                                                             const PieceHandler& on_piece) const;

 private:
  struct Shared;
  std::shared_ptr<const Shared> shared_;
};

}  // namespace tidemote::relay
