#pragma once
// Faults that tests choose per route, such as "/v1/chat": a fixed reply, a raw
// streamed body, a cut or stalled reply stream or one whose body stays open after its
// end (for good, or for a moment before the connection is dropped), a hang before the
// headers, or a connection closed without a reply (before or after acting on the
// request).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tidemote::test_relay {

enum class FaultKind {
  reply,         // a fixed status, content type and body
  stream,        // raw body pieces written one by one, then an ending
  cut_stream,    // the generated reply stream is cut after a number of pieces
  stall_stream,  // the generated reply stream stops sending after a number of pieces
  hang,          // no headers at all until the relay stops or the longest hang passes
  close,         // the connection is closed without any reply
  // The request is acted on as usual (a turn counted, an account deleted), then the
  // connection is closed before any reply byte.
  act_and_close,
  // The generated reply stream is sent whole, up to [DONE], and then its body is kept
  // open, as by a relay or proxy that never ends it, until a release or the relay stops.
  open_after_end,
  // The generated reply stream is sent whole, up to [DONE]; its body ends late and
  // the connection is dropped soon after (the "late_end" ending below).
  late_end_then_close,
};

// How a raw stream ends after its last piece.
enum class StreamEnding {
  end,    // the body ends with the last piece, in the same write
  cut,    // the connection closes without the body's end
  stall,  // nothing more is sent until a release, the longest hang or the relay's stop
  // The body ends `end_after_ms` after the last piece, and `close_after_ms` after that
  // the connection is dropped without a word (no "Connection: close" came before),
  // as by a relay or proxy that closes the connection behind a stream: a request sent
  // on it meanwhile is never read, and its sender finds the connection closed.
  late_end,
};

struct Fault {
  FaultKind kind = FaultKind::reply;
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Blanks after a reply's body, made by the relay: a body of many megabytes
  // without sending it through the control interface.
  std::size_t pad_bytes = 0;
  std::map<std::string, std::string> headers;  // extra reply headers, such as Location
  std::vector<std::string> pieces;
  // How many times over the pieces are sent: a stream of many megabytes without
  // sending it through the control interface.
  int repeat = 1;
  int piece_delay_ms = 20;
  StreamEnding ending = StreamEnding::end;
  // For the "late_end" ending.
  int end_after_ms = 500;
  int close_after_ms = 50;
  int after_pieces = 0;
  // How many requests it applies to; 0: until cleared.
  int times = 0;
};

// Reads {"route": "/v1/chat", "kind": "reply", ...}; the route comes back beside the fault.
struct RouteFault {
  std::string route;
  Fault fault;
};
std::expected<RouteFault, std::string> read_route_fault(const nlohmann::json& value);

class FaultTable {
 public:
  void set(const std::string& route, Fault fault);
  void clear();
  // The fault for this route, counting one use of it.
  std::optional<Fault> take(const std::string& route);

 private:
  std::mutex mutex_;
  std::map<std::string, Fault> faults_;
};

}  // namespace tidemote::test_relay
