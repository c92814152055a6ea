/*
 * Turns a JSON description into a Fault for one route and keeps the current fault of each route
 * for request handlers to take. read_route_fault does the parsing and reports bad input as text,
 * without touching the table. The table's methods share one mutex, so faults can be set while
 * requests are being served.
 */
#include "fault_table.h"

#include <algorithm>

namespace tidemote::test_relay {
namespace {

std::expected<FaultKind, std::string> kind_from(const std::string& word) {
  if (word == "reply") return FaultKind::reply;
  if (word == "stream") return FaultKind::stream;
  if (word == "cut_stream") return FaultKind::cut_stream;
  if (word == "stall_stream") return FaultKind::stall_stream;
  if (word == "open_after_end") return FaultKind::open_after_end;
  if (word == "late_end_then_close") return FaultKind::late_end_then_close;
  if (word == "hang") return FaultKind::hang;
  if (word == "close") return FaultKind::close;
  if (word == "act_and_close") return FaultKind::act_and_close;
  return std::unexpected("unknown fault kind: " + word);
}

std::expected<StreamEnding, std::string> ending_from(const std::string& word) {
  if (word == "end") return StreamEnding::end;
  if (word == "cut") return StreamEnding::cut;
  if (word == "stall") return StreamEnding::stall;
  if (word == "late_end") return StreamEnding::late_end;
  return std::unexpected("unknown stream ending: " + word);
}

// Pieces may hold any bytes (a character cut in half, text that is not UTF-8), which
// JSON text cannot carry; "pieces_base64" brings them as standard Base64.
std::expected<std::string, std::string> decode_base64(const std::string& text) {
  // Each letter adds 6 bits, and a byte is taken from the top as soon as 8 are waiting. "TWE="
  // gives 19, 22 and 4: after two letters the buffer is 1238, and 1238 >> 4 is 77, "M"; the third
  // letter completes 97, "a". The "=" ends the loop, and the 2 bits left over are dropped.
  std::string bytes;
  uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+')
      value = 62;
    else if (c == '/')
      value = 63;
    else if (c == '=')
      break;
    else
      return std::unexpected("bad Base64 text");
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return bytes;
}

}  // namespace

std::expected<RouteFault, std::string> read_route_fault(const nlohmann::json& value) {
  // A missing route or a field of the wrong type makes the JSON library throw; the catch below
  // turns that into an error string, so callers have one way of failing to handle.
  try {
    if (!value.is_object()) return std::unexpected("a fault is a JSON object");
    RouteFault result;
    result.route = value.at("route").get<std::string>();
    Fault& fault = result.fault;
    auto kind = kind_from(value.value("kind", std::string("reply")));
    if (!kind) return std::unexpected(kind.error());
    fault.kind = *kind;
    fault.status = value.value("status", 200);
    // The default content type depends on the kind, so kind has to be read first.
    const bool streamed = fault.kind == FaultKind::stream;
    fault.content_type = value.value("content_type", std::string(streamed ? "text/event-stream" : "application/json"));
    fault.body = value.value("body", std::string());
    fault.pad_bytes = value.value("pad_bytes", std::size_t{0});
    if (value.contains("headers")) fault.headers = value.at("headers").get<std::map<std::string, std::string>>();
    if (value.contains("pieces")) fault.pieces = value.at("pieces").get<std::vector<std::string>>();
    // Decoded pieces go after the plain ones: "pieces" ["a"] with "pieces_base64" ["Yg=="] gives
    // "a", "b".
    if (value.contains("pieces_base64")) {
      for (const auto& encoded : value.at("pieces_base64").get<std::vector<std::string>>()) {
        auto piece = decode_base64(encoded);
        if (!piece) return std::unexpected(piece.error());
        fault.pieces.push_back(std::move(*piece));
      }
    }
    // Raised to at least 1, so 0 or a negative number still means one round. The two waits below
    // are likewise kept from going negative.
    fault.repeat = std::max(value.value("repeat", 1), 1);
    fault.piece_delay_ms = value.value("piece_delay_ms", 20);
    auto ending = ending_from(value.value("ending", std::string("end")));
    if (!ending) return std::unexpected(ending.error());
    fault.ending = *ending;
    fault.end_after_ms = std::max(value.value("end_after_ms", 500), 0);
    fault.close_after_ms = std::max(value.value("close_after_ms", 50), 0);
    fault.after_pieces = value.value("after_pieces", 0);
    // With 0, the default, the fault is never used up and stays until it is replaced or cleared.
    fault.times = value.value("times", 0);
    return result;
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string("bad fault: ") + error.what());
  }
}

void FaultTable::set(const std::string& route, Fault fault) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier fault of the route, along with what was left of its count.
  faults_[route] = std::move(fault);
}

void FaultTable::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<Fault> FaultTable::take(const std::string& route) {
  std::lock_guard lock(mutex_);
  const auto found = faults_.find(route);
  if (found == faults_.end()) return std::nullopt;
  // Copied before the countdown, because erase destroys the stored entry. With times 2, the first
  // take leaves 1, the second reaches 0 and removes the fault, and the third finds none. Doing it
  // all under one lock keeps two requests from both taking the last use.
  Fault fault = found->second;
  if (found->second.times > 0 && --found->second.times == 0) faults_.erase(found);
  return fault;
}

}  // namespace tidemote::test_relay
