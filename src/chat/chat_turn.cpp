/*
 * Sends one chat turn to the relay and turns the answer into a ChatResponse. The response head
 * decides how the body is read: a successful event stream goes through the line splitter to the
 * line handler, which emits and gathers the text, while any other body is collected whole and
 * parsed at the end. The handlers share one ReplyReading, which the code after the call inspects
 * to tell a finished reply, a partial one and a failure apart.
 */
#include "chat/chat_turn.h"

#include <array>
#include <optional>

#include "base/code_points.h"
#include "base/json_write.h"
#include "chat/persona.h"
#include "platform/shell.h"
#include "relay/event_stream.h"
#include "relay/relay_error.h"
#include "state/names.h"

namespace tidemote::chat {
namespace {

const std::array<base::FieldReader<ChatResponse>, 4> chat_response_fields = {
    base::field("reply", &ChatResponse::reply, base::read_text, true),
    base::field("usage", &ChatResponse::usage, relay::read_usage),
    base::field("limits", &ChatResponse::limits, relay::read_limits),
    base::field("model", &ChatResponse::model, base::read_text),
};

// What the reading of one reply has gathered so far.
struct ReplyReading {
  // Empty until the head handler runs, so a transport failure before that leaves no status to
  // report.
  std::optional<relay::ResponseHead> head;
  bool streamed = false;
  std::string body;        // a reply read whole
  std::string reply_text;  // a streamed reply so far
  // Counted in code points, the unit of longest_reply_characters, and kept as a running total so
  // that reply_text need not be counted again for each piece.
  std::size_t reply_characters = 0;
  std::size_t stream_bytes = 0;
  std::optional<relay::StreamDone> done;
  // Kept apart from `done` because the end marker finishes a stream without bringing usage, limits
  // or a model.
  bool ended = false;  // done record or end marker seen
  std::optional<std::string> stream_failure;
};

}  // namespace

base::ReadResult<ChatResponse> read_chat_response_json(std::string_view text) {
  auto value = base::parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return base::read_record<ChatResponse>(*value, "struct ChatResponse", chat_response_fields, ChatResponse{});
}

std::string chat_url(std::string_view base_url) { return relay::relay_url(base_url, "/v1/chat"); }

nlohmann::ordered_json chat_request_json(const relay::RelayAccess& access,
                                         const std::vector<ChatRequestMessage>& messages,
                                         const std::vector<std::string>& memory_texts, std::string_view soul) {
  // The system prompt must come first, so the list is built anew and the caller's messages stay as
  // they are.
  std::vector<ChatRequestMessage> sent;
  sent.reserve(messages.size() + 1);
  sent.push_back(ChatRequestMessage{"system", build_system_prompt(soul)});
  sent.insert(sent.end(), messages.begin(), messages.end());

  nlohmann::ordered_json body;
  body["device_id"] = access.device_id;
  body["model"] = chat_model;
  body["messages"] = chat_messages_json(sent);
  body["memory_context"] = memory_texts;
  body["stream"] = true;
  body["max_tokens"] = chat_max_tokens;
  body["stats_opt_in"] = access.stats_allowed;
  return body;
}

std::expected<ChatResponse, relay::RelayError> request_chat_reply(const relay::RelayAccess& access,
                                                                  const std::vector<ChatRequestMessage>& messages,
                                                                  const std::vector<std::string>& memory_texts,
                                                                  std::string_view soul, platform::Shell& shell) {
  const std::string url = chat_url(access.base_url);
  // Also used when the request body cannot be written as JSON, since in that case too nothing has
  // reached the relay.
  const auto offline = [&](const std::string& text) {
    return std::unexpected(relay::make_offline_error("连不上中继（" + url + "）：" + text));
  };

  relay::HttpRequest request;
  request.method = "POST";
  request.url = url;
  relay::add_relay_headers(request, access);
  auto body = base::write_compact(chat_request_json(access, messages, memory_texts, soul));
  if (!body) return offline(body.error());
  request.body = std::move(*body);
  request.headers.push_back({"Content-Type", "application/json"});

  ReplyReading reading;
  relay::LineSplitter lines;
  const relay::LineSplitter::LineHandler on_line = [&](std::string_view line) {
    relay::StreamLine read = relay::read_stream_line(line);
    if (auto* delta = std::get_if<relay::StreamDelta>(&read)) {
      // Past the longest reply kept nothing more is shown either: the page shows
      // what is stored.
      const std::string piece =
          base::first_code_points(delta->text, longest_reply_characters - reading.reply_characters);
      // The allowance above cannot wrap below zero, because the count grows by no more than what
      // was allowed. With 3 characters left, a delta of 5 gives a piece of 3, and the next delta
      // is allowed 0 and comes out empty. Reading goes on even then, so that the done record with
      // the token counts can still arrive.
      if (piece.empty()) return true;
      reading.reply_characters += base::code_point_count(piece);
      reading.reply_text += piece;
      // The page may be gone; the reply still completes.
      platform::Json payload;
      payload["delta"] = piece;
      (void)shell.emit(state::event_name::chat_chunk, payload);
      return true;
    }
    if (auto* done = std::get_if<relay::StreamDone>(&read)) {
      reading.done = std::move(*done);
      reading.ended = true;
      // False tells the splitter to stop; the piece handler then answers ignore_rest, and nothing
      // after the done record is treated as reply text.
      return false;
    }
    if (std::holds_alternative<relay::StreamEndMarker>(read)) {
      reading.ended = true;
      return false;
    }
    return true;
  };
  const relay::RelayClient::HeadHandler on_head = [&](const relay::ResponseHead& head) {
    reading.head = head;
    // Both conditions matter: an error status is read whole even when labelled as an event stream,
    // because parse_relay_error needs its complete body.
    reading.streamed =
        relay::is_success_status(head.status) && head.content_type.find("text/event-stream") != std::string::npos;
    return reading.streamed ? relay::BodyReading::pieces : relay::BodyReading::whole;
  };
  const relay::RelayClient::PieceHandler on_piece = [&](std::string_view piece) {
    if (!reading.streamed) {
      reading.body.append(piece);
      return relay::AfterPiece::more;
    }
    reading.stream_bytes += piece.size();
    // Checked before the piece is fed, so the piece that crosses the limit adds no text. What was
    // gathered earlier remains and can still be returned as the reply.
    if (reading.stream_bytes > longest_reply_stream_bytes) {
      reading.stream_failure = "流式响应超过 " + std::to_string(longest_reply_stream_bytes) + " 字节";
      return relay::AfterPiece::stop;
    }
    auto keep_going = lines.feed(piece, on_line);
    if (!keep_going) {
      reading.stream_failure = std::move(keep_going.error());
      return relay::AfterPiece::stop;
    }
    // The turn ends at the end of the stream. When the body ends in the same read,
    // its connection is kept for the next call (the extraction follows right away);
    // otherwise it is closed then and the next call opens another.
    return *keep_going ? relay::AfterPiece::more : relay::AfterPiece::ignore_rest;
  };

  auto head = access.client.send_streaming(request, on_head, on_piece);
  // Must come before the other checks: a failure while sending means there is no reply to judge,
  // and it is reported as offline rather than as a relay error.
  if (!head && head.error().stage == relay::TransportError::Stage::sending) return offline(head.error().text);
  // 0 stands for no head received; the relay errors built below carry it on.
  const uint16_t status = reading.head ? reading.head->status : 0;

  // Also taken when no head arrived, since `streamed` starts out false; the transport error is
  // therefore looked at before the status.
  if (!reading.streamed) {
    if (!head) {
      return std::unexpected(
          relay::RelayError{"relay_error", "读中继响应失败: " + head.error().text, std::nullopt, status, std::nullopt});
    }
    if (!relay::is_success_status(status)) return std::unexpected(relay::parse_relay_error(status, reading.body));
    auto response = read_chat_response_json(reading.body);
    if (!response) {
      return std::unexpected(relay::RelayError{"bad_response", "中继响应解析失败: " + response.error(), std::nullopt,
                                               status, std::nullopt});
    }
    // The same cut as for streamed pieces, so both kinds of reply obey one limit.
    response->reply = base::first_code_points(response->reply, longest_reply_characters);
    return std::move(*response);
  }

  // A transport failure is noted as a stream failure, not returned at once, because text may
  // already have been shown. Only a body that ended without a done record, end marker or failure
  // is finished here, with the same handler, so a last line left in the splitter is treated like
  // the earlier ones.
  if (!head) {
    reading.stream_failure = head.error().text;
  } else if (!reading.ended && !reading.stream_failure) {
    auto last = lines.finish(on_line);
    if (!last) reading.stream_failure = std::move(last.error());
  }
  // A broken stream is an error only if it gave no text and no end was seen. If the connection
  // drops after some text was emitted, that text is returned as the reply, matching what the pages
  // were shown.
  if (reading.stream_failure && reading.reply_text.empty() && !reading.ended) {
    return std::unexpected(relay::RelayError{"relay_error", "读流式响应失败: " + *reading.stream_failure, std::nullopt,
                                             status, std::nullopt});
  }
  ChatResponse response;
  response.reply = std::move(reading.reply_text);
  // Without a done record the reply stands alone, and usage, limits and model keep what a new
  // ChatResponse holds.
  if (reading.done) {
    response.usage = reading.done->usage;
    response.limits = reading.done->limits;
    response.model = std::move(reading.done->model);
  }
  return response;
}

}  // namespace tidemote::chat
