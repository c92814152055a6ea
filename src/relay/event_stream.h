#pragma once
// Reading a streamed chat reply (server-sent events): the body is cut into lines
// as it arrives, and each line is read as one of: a piece of the reply, the done
// record with token counts and quota, the end marker, or nothing of interest.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "relay/quota_records.h"

namespace tidemote::relay {

// Cuts a body that arrives in pieces into lines that end with "\n"; the last line
// may lack it. A line split across pieces (even inside a character) is joined first.
class LineSplitter {
 public:
  // A line longer than this is refused rather than held in memory without end.
  static constexpr std::size_t longest_line = 1024 * 1024;

  using LineHandler = std::function<bool(std::string_view line)>;  // false: stop

  // Hands every complete line, with its "\n", to `on_line`. The result says whether
  // to keep reading; an error when a line is not UTF-8 or too long.
  std::expected<bool, std::string> feed(std::string_view piece, const LineHandler& on_line);
  // At the end of the body: the last line if it had no "\n".
  std::expected<bool, std::string> finish(const LineHandler& on_line);

 private:
  std::expected<bool, std::string> deliver(std::string_view line, const LineHandler& on_line);
  std::string pending_;
};

struct StreamSkip {};
struct StreamDelta {
  std::string text;
};
struct StreamDone {
  Usage usage;
  Limits limits;
  std::string model;
};
struct StreamEndMarker {};
using StreamLine = std::variant<StreamSkip, StreamDelta, StreamDone, StreamEndMarker>;

// One line as the stream frames it: "data:" lines (the prefix may repeat) carry a
// JSON object with a non-empty `delta`, or `done` true, or the text [DONE];
// comments, other fields, blank lines and payloads that are not JSON are skipped.
StreamLine read_stream_line(std::string_view line);

}  // namespace tidemote::relay
