/*
 * Turns the pieces of a streamed body into lines, and a line into one typed record. Between calls
 * the splitter holds only the unfinished tail in `pending_`, so pieces must be fed in order and
 * `finish` called after the last one. Reading a line keeps no state.
 */
#include "relay/event_stream.h"

#include "base/json_value.h"
#include "base/unicode_text.h"

namespace tidemote::relay {

std::expected<bool, std::string> LineSplitter::deliver(std::string_view line, const LineHandler& on_line) {
  // Checked on whole lines only, because a piece may end in the middle of a character.
  if (!base::is_valid_utf8(line)) return std::unexpected(std::string("流式响应的一行不是有效的 UTF-8"));
  return on_line(line);
}

std::expected<bool, std::string> LineSplitter::feed(std::string_view piece, const LineHandler& on_line) {
  while (!piece.empty()) {
    const std::size_t line_end = piece.find('\n');
    if (line_end == std::string_view::npos) {
      if (pending_.size() + piece.size() > longest_line) {
        return std::unexpected(std::string("流式响应的一行过长"));
      }
      pending_.append(piece);
      return true;
    }
    std::expected<bool, std::string> keep_going;
    // With nothing held back, the line is handed on as a view into the piece, without a copy.
    // After "data: a\nda" the "da" waits in `pending_`, and a next piece "ta: b\n" completes it to
    // "data: b\n".
    if (pending_.empty()) {
      keep_going = deliver(piece.substr(0, line_end + 1), on_line);
    } else {
      pending_.append(piece.substr(0, line_end + 1));
      const std::string line = std::move(pending_);
      pending_.clear();
      keep_going = deliver(line, on_line);
    }
    // A stop or an error drops the rest of the piece; it is not kept for a later call.
    if (!keep_going || !*keep_going) return keep_going;
    piece.remove_prefix(line_end + 1);
  }
  return true;
}

std::expected<bool, std::string> LineSplitter::finish(const LineHandler& on_line) {
  if (pending_.empty()) return true;
  const std::string line = std::move(pending_);
  pending_.clear();
  return deliver(line, on_line);
}

StreamLine read_stream_line(std::string_view line) {
  constexpr std::string_view data_prefix = "data:";
  std::string_view payload = base::trim(line);
  if (payload.size() < data_prefix.size() || !payload.starts_with(data_prefix)) return StreamSkip{};
  while (payload.starts_with(data_prefix)) payload.remove_prefix(data_prefix.size());
  payload = base::trim(payload);
  if (payload == "[DONE]") return StreamEndMarker{};

  const auto value = base::parse_json(payload);
  if (!value || !value->is_object()) return StreamSkip{};
  // Tested before `delta`, so a record with both counts as done. Only a boolean true matches: the
  // string "true" falls through to the delta check.
  if (const base::JsonValue* done = value->find("done");
      done != nullptr && done->kind() == base::JsonValue::Kind::boolean && done->as_bool()) {
    StreamDone finished;
    // Usage that cannot be read becomes an empty `Usage`, so the done record still gets through.
    if (const base::JsonValue* usage = value->find("usage")) finished.usage = read_usage(*usage).value_or(Usage{});
    if (const base::JsonValue* limits = value->find("limits")) {
      finished.limits = read_limits(*limits).value_or(Limits{});
    }
    if (const base::JsonValue* model = value->find("model"); model != nullptr && model->is_string()) {
      finished.model = model->as_string();
    }
    return finished;
  }
  if (const base::JsonValue* delta = value->find("delta");
      delta != nullptr && delta->is_string() && !delta->as_string().empty()) {
    return StreamDelta{delta->as_string()};
  }
  return StreamSkip{};
}

}  // namespace tidemote::relay
