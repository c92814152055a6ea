// The chat turn over real HTTP: how each framing of a streamed reply is read, what
// goes out as "chat-chunk", plain replies, failures, and the exact request bytes.
#include <gtest/gtest.h>

#include "chat/chat_turn.h"
#include "chat/persona.h"
#include "platform/headless/headless_shell.h"
#include "relay/event_stream.h"
#include "support/test_relay_fixture.h"

namespace tidemote::relay {
namespace {

using testing::TestRelayFixture;

// The text goes in unescaped, so callers may pass only what is valid inside a JSON string. The
// line ends with a single line feed and no blank line after it, which means the reader has to act
// on each data line and cannot wait for the blank line that closes an event.
std::string delta_line(const std::string& text) { return "data: {\"delta\":\"" + text + "\"}\n"; }

// Runs chat turns against a test relay and records the events the shell is sent. A test scripts
// the relay's answer, sets held if the relay is going to stall, calls turn(), and then compares
// the returned reply with chunks(). The fixture is built anew for each test, but the tables run
// many turns on the same one.
class ChatTurnTest : public ::testing::Test {
 protected:
  // This is the token that access() sends, so the two must stay the same.
  ChatTurnTest() { relay.add_session("token-1"); }

  // Quick time limits only for what the relay holds on purpose: elsewhere a busy
  // machine could cross them while the relay is answering.
  RelayAccess access() const {
    // The client is made on every call from the current value of held, so held has to be set
    // before turn() runs. Setting it later has no effect on that turn.
    return RelayAccess{relay.base_url(), "device-1", std::string("token-1"), testing::relay_client(held), true};
  }

  std::expected<chat::ChatResponse, RelayError> turn(
      const std::vector<chat::ChatRequestMessage>& messages = {chat::user_message("你好")},
      const std::vector<std::string>& memories = {}) {
    // Without this, chunks() would also return the pieces of earlier rows in the same table.
    shell.clear_events();
    return chat::request_chat_reply(access(), messages, memories, "", shell);
  }

  std::vector<std::string> chunks() const {
    std::vector<std::string> deltas;
    for (const auto& event : shell.events_named("chat-chunk")) {
      // The delta must be the only member, so anything added to the event payload shows up here.
      EXPECT_EQ(event.payload.size(), 1u);
      deltas.push_back(event.payload.at("delta").get<std::string>());
    }
    return deltas;
  }

  void stream(const std::vector<std::string>& pieces, const std::string& ending = "end") {
    relay.set_stream_fault("/v1/chat", pieces, ending);
  }

  TestRelayFixture relay;
  platform::HeadlessShell shell;
  // What the relay holds, for a quick time limit to end.
  testing::HeldByRelay held = testing::HeldByRelay::nothing;
};

// One scripted stream and what the turn should make of it. Rows that leave out the last three
// fields expect zero counts and an empty model, so they also check that nothing is invented when
// the stream carries no such data.
struct FramingCase {
  std::string label;
  std::vector<std::string> pieces;
  std::string ending;  // "end", "cut" or "stall"
  std::string reply;
  std::vector<std::string> chunks;
  Usage usage = {};
  Limits limits = {};
  std::string model = "";
};

// Repeats a whole string, because a std::string fill can only repeat one byte and the Chinese
// characters used here take three.
std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST_F(ChatTurnTest, StreamFramingsGiveTheReplyAndOneChunkPerPiece) {
  // Longer than a read of the body, within the longest reply kept.
  const std::string long_text = repeated("你", 5000);
  // One character short of the limit, so a following piece of two characters has room for its
  // first only.
  const std::string nearly_longest(chat::longest_reply_characters - 1, 'a');
  const std::string longest(chat::longest_reply_characters, 'a');
  // The pieces are what the relay writes, not what the reader must see as lines: one row splits a
  // three-byte character between two pieces, and another leaves the last line without its line
  // feed. A done record ends the reading and its own delta is ignored. Once the reply is full,
  // later deltas are dropped, but reading goes on so that the counts in a done record still
  // arrive. A stream that breaks, stalls or turns into bad UTF-8 after the first piece still
  // succeeds with the text received so far.
  const std::vector<FramingCase> cases = {
      {"plain lines and [DONE]", {delta_line("你"), delta_line("好"), "data: [DONE]\n"}, "end", "你好", {"你", "好"}},
      {"CRLF line ends",
       {"data: {\"delta\":\"你\"}\r\n\r\n", "data: {\"delta\":\"好\"}\r\n\r\ndata: [DONE]\r\n\r\n"},
       "end",
       "你好",
       {"你", "好"}},
      {"comments, event and id lines, blank lines",
       {": keep-alive\n\n", "event: message\nid: 7\n", delta_line("嗨"), "\n\n", "data: [DONE]\n"},
       "end",
       "嗨",
       {"嗨"}},
      {"data:data: prefix and no blank after the colon",
       {"data:data: {\"delta\":\"一\"}\n", "data:{\"delta\":\"二\"}\n", "data: [DONE]   \n"},
       "end",
       "一二",
       {"一", "二"}},
      {"nothing is read after [DONE]", {delta_line("前"), "data: [DONE]\n", delta_line("后")}, "end", "前", {"前"}},
      {"done record carries usage, quota and model; later lines are not read",
       {delta_line("好"),
        "data: {\"delta\":\"不算\",\"done\":true,\"usage\":{\"total_tokens\":42},\"limits\":{\"daily_limit\":20,"
        "\"remaining\":19},\"model\":\"m1\"}\n",
        delta_line("后")},
       "end",
       "好",
       {"好"},
       Usage{0, 0, 42},
       Limits{20, 0, 19, ""},
       "m1"},
      {"unreadable usage in the done record counts as zero",
       {delta_line("好"), "data: {\"done\":true,\"usage\":{\"total_tokens\":-1},\"limits\":7}\n"},
       "end",
       "好",
       {"好"}},
      {"payload that is not JSON is skipped",
       {"data: hello\n", delta_line("在"), "data: [DONE]\n"},
       "end",
       "在",
       {"在"}},
      {"empty, missing and non-text deltas change nothing",
       {delta_line(""), "data: {\"delta\":5}\n", "data: [1,2]\n", "data: {}\n", delta_line("行")},
       "end",
       "行",
       {"行"}},
      {"a character split across reads",
       {"data: {\"delta\":\"\xe4\xbd", "\xa0\"}\n", "data: [DONE]\n"},
       "end",
       "你",
       {"你"}},
      {"a long line", {delta_line(long_text), "data: [DONE]\n"}, "end", long_text, {long_text}},
      {"last line without a line feed", {delta_line("一"), "data: {\"delta\":\"尾\"}"}, "end", "一尾", {"一", "尾"}},
      {"end of body without [DONE]", {delta_line("一"), delta_line("二")}, "end", "一二", {"一", "二"}},
      {"empty stream", {"data: [DONE]\n"}, "end", "", {}},
      {"a reply beyond the longest kept is cut there, and so are the pieces shown",
       {delta_line(nearly_longest), delta_line("你好"), delta_line("后"), "data: [DONE]\n"},
       "end",
       nearly_longest + "你",
       {nearly_longest, "你"}},
      {"the done record after the longest reply still gives its counts",
       {delta_line(longest), delta_line("多"), "data: {\"done\":true,\"usage\":{\"total_tokens\":42}}\n"},
       "end",
       longest,
       {longest},
       Usage{0, 0, 42}},
      {"dropped after the first piece", {delta_line("半")}, "cut", "半", {"半"}},
      {"stalled after the first piece", {delta_line("半")}, "stall", "半", {"半"}},
      {"bad UTF-8 after the first piece ends the reply",
       {delta_line("半"), "data: \xff\xfe\n", delta_line("丢")},
       "end",
       "半",
       {"半"}},
  };
  for (const FramingCase& example : cases) {
    stream(example.pieces, example.ending);
    // A stalled body ends only through a time limit, so these rows need the quick one. The other
    // rows must set held back, or the limit would stay in force from the row before.
    held = example.ending == "stall" ? testing::HeldByRelay::body : testing::HeldByRelay::nothing;
    const auto reply = turn();
    ASSERT_TRUE(reply.has_value()) << example.label << ": " << reply.error().message;
    EXPECT_EQ(reply->reply, example.reply) << example.label;
    // The pieces are compared one by one and not as joined text, so merging or splitting deltas on
    // the way to the shell counts as a failure.
    EXPECT_EQ(chunks(), example.chunks) << example.label;
    EXPECT_EQ(reply->usage, example.usage) << example.label;
    EXPECT_EQ(reply->limits, example.limits) << example.label;
    EXPECT_EQ(reply->model, example.model) << example.label;
  }
}

// The counterpart of the rows above that break off midway: the same endings are errors when no
// delta has been delivered, since there is no partial reply to keep.
TEST_F(ChatTurnTest, StreamThatFailsBeforeAnyPieceIsARelayError) {
  struct Case {
    std::string label;
    std::vector<std::string> pieces;
    std::string ending;
  };
  // A comment line does not count as a piece, so a stream that sent only a comment still fails. In
  // the UTF-8 row a good delta follows the bad line and must not be reached. The endless line is
  // 16 bytes longer than the longest line allowed, because its prefix comes on top of longest_line
  // letters.
  for (const Case& example : {
           Case{"dropped at once", {}, "cut"},
           Case{"dropped after a comment", {": hello\n"}, "cut"},
           Case{"stalled before the first piece", {": hello\n"}, "stall"},
           Case{"a line that is not UTF-8", {"data: {\"delta\":\"\xc3\"}\n", delta_line("后")}, "end"},
           Case{
               "a line that never ends", {"data: {\"delta\":\"" + std::string(LineSplitter::longest_line, 'a')}, "end"},
       }) {
    stream(example.pieces, example.ending);
    held = example.ending == "stall" ? testing::HeldByRelay::body : testing::HeldByRelay::nothing;
    const auto reply = turn();
    ASSERT_FALSE(reply.has_value()) << example.label;
    EXPECT_EQ(reply.error().code, "relay_error") << example.label;
    EXPECT_TRUE(reply.error().message.starts_with("读流式响应失败: "))
        << example.label << ": " << reply.error().message;
    // The status is 200 because the response headers had already arrived when reading the body
    // failed.
    EXPECT_EQ(reply.error().http_status, 200) << example.label;
    EXPECT_TRUE(chunks().empty()) << example.label;
  }
}

// Answers that are not an event stream are taken as one JSON document, and no chunk events are
// sent for them.
TEST_F(ChatTurnTest, RepliesThatAreNotStreamsAreReadWhole) {
  struct Case {
    std::string label;
    int status;
    std::string content_type;
    std::string body;
    std::string code;  // empty: success with `reply`
    std::string reply;
  };
  // The content type alone decides how a 200 answer is read, and the match is case-sensitive:
  // capitals lead to the plain path, and stream framing labelled as JSON fails to parse. A present
  // but null model is refused, while a missing one is fine. A 401 is mapped to its own code even
  // without a body. The long reply shows that the limit counts characters: each of these takes
  // three bytes, and still longest_reply_characters of them are kept.
  for (
      const Case& example : {
          Case{"plain JSON reply", 200, "application/json", R"({"reply":"好","model":"m"})", "", "好"},
          Case{"a reply beyond the longest kept is cut there", 200, "application/json",
               R"({"reply":")" + repeated("鲸", chat::longest_reply_characters + 10) + R"("})", "",
               repeated("鲸", chat::longest_reply_characters)},
          Case{"event-stream in capitals is not a stream", 200, "TEXT/EVENT-STREAM", R"({"reply":"大写"})", "", "大写"},
          Case{"stream framing with another content type", 200, "application/json", "data: {\"delta\":\"你\"}\n",
               "bad_response", ""},
          Case{"missing reply", 200, "application/json", R"({"usage":{}})", "bad_response", ""},
          Case{"null model", 200, "application/json", R"({"reply":"x","model":null})", "bad_response", ""},
          Case{"empty body", 200, "application/json", "", "bad_response", ""},
          Case{"401 without a body", 401, "text/event-stream", "", "auth_required", ""},
          Case{
              "quota used up", 429, "application/json",
              R"({"error":{"code":"daily_quota_exceeded","message":"满"},"limits":{"daily_limit":20,"daily_used":20}})",
              "daily_quota_exceeded", ""},
          Case{"HTML error page", 502, "text/html", "<html></html>", "relay_error", ""},
      }) {
    relay.set_fault({{"route", "/v1/chat"},
                     {"status", example.status},
                     {"content_type", example.content_type},
                     {"body", example.body}});
    const auto reply = turn();
    EXPECT_TRUE(chunks().empty()) << example.label;
    if (example.code.empty()) {
      ASSERT_TRUE(reply.has_value()) << example.label << ": " << reply.error().message;
      EXPECT_EQ(reply->reply, example.reply) << example.label;
      // None of the accepted bodies carries usage, so the counts must stay zero.
      EXPECT_EQ(reply->usage, Usage{}) << example.label;
      continue;
    }
    ASSERT_FALSE(reply.has_value()) << example.label;
    EXPECT_EQ(reply.error().code, example.code) << example.label;
    EXPECT_EQ(reply.error().http_status, example.status) << example.label;
    if (example.code == "bad_response") {
      EXPECT_TRUE(reply.error().message.starts_with("中继响应解析失败: ")) << example.label;
    }
    if (example.code == "daily_quota_exceeded") {
      // The body gives only the limit and the used count; the missing remaining count reads as 0
      // and is not worked out from the other two.
      EXPECT_EQ(reply.error().limits, (Limits{20, 20, 0, ""}));
    }
  }
}

TEST_F(ChatTurnTest, UnreachableRelayNamesTheFullChatUrl) {
  // The relay takes the request but sends no headers, so only the quick time limit ends this turn.
  // The resulting error belongs to the connection, not to the relay's answer, hence "offline" and
  // not "relay_error".
  relay.set_fault({{"route", "/v1/chat"}, {"kind", "hang"}});
  held = testing::HeldByRelay::headers;
  const auto hung = turn();
  ASSERT_FALSE(hung.has_value());
  EXPECT_EQ(hung.error().code, "offline");
  EXPECT_TRUE(hung.error().message.starts_with("连不上中继（" + relay.base_url() + "/v1/chat）："))
      << hung.error().message;

  // Closing the connection without an answer must end the same way as silence.
  relay.set_fault({{"route", "/v1/chat"}, {"kind", "close"}});
  const auto closed = turn();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().code, "offline");
  // No response line was received, so there is no status to report, unlike the broken streams
  // above that carry 200.
  EXPECT_FALSE(closed.error().http_status.has_value());
}

TEST_F(ChatTurnTest, GeneratedRelayReplyStreamsInPiecesWithItsQuota) {
  // Three of twenty turns are already used. This turn makes four, which leaves 20 - 4 = 16.
  relay.set_quota(20, 3);
  const auto reply = turn({chat::user_message("今天有点累")}, {"用户喜欢猫"});
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  const auto pieces = chunks();
  // More than three events show that the reply really was shown in parts and not in one piece at
  // the end.
  EXPECT_GT(pieces.size(), 3u);
  std::string joined;
  for (const auto& piece : pieces) joined += piece;
  // What the shell was shown piece by piece and what the caller gets back must be the same text.
  EXPECT_EQ(joined, reply->reply);
  // The relay works the memory into its reply, so finding it here proves that the memory list was
  // sent along.
  EXPECT_NE(reply->reply.find("用户喜欢猫"), std::string::npos);
  EXPECT_EQ(reply->limits.daily_limit, 20u);
  EXPECT_EQ(reply->limits.daily_used, 4u);
  EXPECT_EQ(reply->limits.remaining, 16u);
  EXPECT_GT(reply->usage.total_tokens, 0u);
  EXPECT_EQ(reply->model, "MiniMax-M3.1-Flash");
}

TEST_F(ChatTurnTest, RequestBodyBytesAndHeaders) {
  stream({"data: [DONE]\n"});
  // The three messages cover the shapes a message can take in the request: one from the helper,
  // one built directly from a string, and one made of a text part and an image part. The quotes in
  // the text part check the escaping.
  const std::vector<chat::ChatRequestMessage> messages = {
      chat::user_message("早"),
      chat::ChatRequestMessage{"assistant", std::string("早呀")},
      chat::ChatRequestMessage{"user",
                               std::vector<chat::ChatContentPart>{chat::ChatTextPart{"看\"图\""},
                                                                  chat::ChatImagePart{"data:image/png;base64,AAAA"}}},
  };
  ASSERT_TRUE(
      request_chat_reply(access(), messages, {"记忆一", "记忆二"}, "  自定义性格\n第二行 \n", shell).has_value());

  const auto received = relay.requests_to("/v1/chat");
  // One turn must send exactly one request; a silent retry would use up quota twice.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].content_type, "application/json");
  EXPECT_EQ(received[0].device_id, "device-1");
  EXPECT_EQ(received[0].authorization, "Bearer token-1");
  // The custom persona loses the white space at its ends but keeps its inner line break, and the
  // fixed rules follow after one blank line. dump() adds the quotes and escapes, so the result can
  // be pasted into the expected body as a JSON string.
  const std::string prompt =
      nlohmann::json(std::string("自定义性格\n第二行\n\n") + std::string(chat::soul_rules)).dump();
  // The body is compared as text, not as parsed JSON, so member order and the absence of spaces
  // are part of the check. An nlohmann object would sort its keys, which is why the expected text
  // is written out by hand. The system prompt has to come first, before the conversation.
  EXPECT_EQ(
      received[0].body,
      R"({"device_id":"device-1","model":"MiniMax-M3.1-Flash","messages":[{"role":"system","content":)" + prompt +
          R"(},{"role":"user","content":"早"},{"role":"assistant","content":"早呀"},{"role":"user","content":[{"type":"text","text":"看\"图\""},{"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}}]}],"memory_context":["记忆一","记忆二"],"stream":true,"max_tokens":300,"stats_opt_in":true})");
}

}  // namespace
}  // namespace tidemote::relay
