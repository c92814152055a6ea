// The chat command end to end: the program in-process with the headless shell, real
// files in a temporary home, and the local test relay over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "base/time_text.h"
#include "chat/chat_turn.h"
#include "chat/pet_replies.h"
#include "chat/send_chat.h"
#include "support/bounded_wait.h"
#include "support/memory_items.h"
#include "support/open_connections.h"
#include "support/relay_app_fixture.h"

namespace tidemote::relay {
namespace {

using store::MemoryItem;
using store::MemoryKind;
using store::MemoryStatus;

MemoryItem memory(std::string text, MemoryKind kind, std::optional<MemoryStatus> status = std::nullopt) {
  return testing::stored_memory(std::move(text), kind, status);
}

// Makes a lock unusable the way a failing holder does.
template <typename T>
void poison(base::Guarded<T>& part) {
  try {
    auto access = part.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

class SendChatTest : public ::testing::Test {
 protected:
  state::CommandResult chat(std::string message, std::optional<std::string> image = std::nullopt) {
    return chat::send_chat(fixture.state(), fixture.shell(), std::move(message), std::move(image),
                           fixture.learning_threads.starter());
  }

  std::vector<store::ChatHistoryItem> history() {
    auto chats = fixture.state().chat_store.lock();
    return (*chats)->items;
  }

  void set_history(std::vector<store::ChatHistoryItem> items) {
    auto chats = fixture.state().chat_store.lock();
    (*chats)->items = std::move(items);
  }

  void set_memories(std::vector<MemoryItem> items) {
    auto memories = fixture.state().memory_store.lock();
    (*memories)->items = std::move(items);
  }

  void set_pending_nickname(std::optional<std::string> name) {
    auto pending = fixture.state().pending_nickname.lock();
    **pending = std::move(name);
  }

  std::optional<std::string> pending_nickname() {
    auto pending = fixture.state().pending_nickname.lock();
    return **pending;
  }

  store::Settings settings() {
    auto current = fixture.state().user_settings.lock();
    return **current;
  }

  // The body of the last chat request the relay received, parsed.
  nlohmann::json last_chat_body() {
    const auto received = fixture.relay.requests_to("/v1/chat");
    EXPECT_FALSE(received.empty());
    return received.empty() ? nlohmann::json() : nlohmann::json::parse(received.back().body);
  }

  std::string chunks_joined() {
    std::string joined;
    for (const auto& event : fixture.shell().events_named("chat-chunk"))
      joined += event.payload.at("delta").get<std::string>();
    return joined;
  }

  testing::RelayAppFixture fixture;
};

TEST_F(SendChatTest, WithoutASessionThePetAsksForALoginAndStoresNothing) {
  {
    auto relay_state = fixture.state().relay_state.lock();
    (*relay_state)->relay_config.session_token = "   ";
  }
  set_pending_nickname("小鲸");
  const auto result = chat("你好");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(
      result->dump(),
      R"({"reply":"先用邮箱登录一下，登录后就能聊啦。","learned":0,"memory_used":[],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0},"limits":{"daily_limit":0,"daily_used":0,"remaining":0,"reset_at":""},"error_code":"auth_required"})");
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(fixture.relay.requests_to("/v1/chat").empty());
  EXPECT_EQ(pending_nickname(), "小鲸");
}

TEST_F(SendChatTest, ASuccessfulTurnStreamsStoresBothTurnsLearnsAndRequestsASync) {
  fixture.relay.set_quota(20, 5);
  const auto result = chat("  我今天加班好累呀 \n");
  ASSERT_TRUE(result.has_value()) << result.error();
  const std::string reply = (*result)["reply"];
  EXPECT_FALSE(reply.empty());
  EXPECT_EQ(chunks_joined(), reply);
  EXPECT_EQ((*result)["learned"], 0);
  EXPECT_EQ((*result)["limits"]["daily_limit"], 20);
  EXPECT_EQ((*result)["limits"]["remaining"], 14);
  EXPECT_GT((*result)["usage"]["total_tokens"].get<int>(), 0);
  EXPECT_FALSE(result->contains("error_code"));
  EXPECT_EQ(result->begin().key(), "reply");

  const auto items = history();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].role, "user");
  EXPECT_EQ(items[0].text, "我今天加班好累呀");
  EXPECT_EQ(items[0].ts, "2026-01-02T03:04:05Z");
  EXPECT_EQ(items[1].role, "assistant");
  EXPECT_EQ(items[1].text, reply);
  // The history file follows the store.
  EXPECT_NE(testing::read_text(store::chat_history_path(fixture.state().data_dir)).find(reply), std::string::npos);

  EXPECT_EQ(fixture.learning_threads.join_all(), 1u);
  EXPECT_EQ(fixture.relay.requests_to("/v1/extract").size(), 1u);
  EXPECT_GE(fixture.sync_requests.load(), 1);
}

TEST_F(SendChatTest, PendingNicknameIsConfirmedOrDeclinedByTheNextMessage) {
  struct Case {
    std::string message;
    std::optional<std::string> confirmed;
    std::optional<std::string> declined;
  };
  for (const Case& example : {
           Case{"好啊", "小鲸", std::nullopt},
           Case{"OK 就这么叫", "小鲸", std::nullopt},
           Case{"不好", std::nullopt, "主人"},
           Case{"别了吧", std::nullopt, "主人"},
           Case{"今天天气不错", std::nullopt, "主人"},
       }) {
    {
      auto current = fixture.state().user_settings.lock();
      (*current)->nickname = "主人";
      (*current)->settings_updated_at = "";
    }
    set_pending_nickname("小鲸");
    const auto result = chat(example.message);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_FALSE(pending_nickname().has_value()) << example.message;
    if (example.confirmed) {
      EXPECT_EQ((*result)["nickname_confirmed"], *example.confirmed) << example.message;
      EXPECT_FALSE(result->contains("nickname_declined"));
      EXPECT_EQ(settings().nickname, "小鲸");
      EXPECT_EQ(settings().settings_updated_at, "2026-01-02T03:04:05.000Z");
      EXPECT_NE(testing::read_text(fixture.state().settings_path).find("\"nickname\": \"小鲸\""), std::string::npos);
      // The key sits between "learned" and "memory_used".
      EXPECT_NE(result->dump().find(R"("learned":0,"nickname_confirmed":"小鲸","memory_used")"), std::string::npos);
    } else {
      EXPECT_EQ((*result)["nickname_declined"], *example.declined) << example.message;
      EXPECT_FALSE(result->contains("nickname_confirmed"));
      EXPECT_EQ(settings().nickname, "主人");
    }
    fixture.learning_threads.join_all();
  }
  // With nothing pending, neither key appears.
  const auto plain = chat("好啊");
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->contains("nickname_confirmed"));
  EXPECT_FALSE(plain->contains("nickname_declined"));
}

TEST_F(SendChatTest, AnImageWithoutTextIsStoredAsAPlaceholderAndLearnsNothing) {
  set_memories({memory("喜欢猫", MemoryKind::preference), memory("头疼", MemoryKind::state, MemoryStatus::open)});
  const std::string picture = "data:image/png;base64,iVBORw0KGgo=";
  const auto result = chat("  ", picture);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)["memory_used"], nlohmann::json::array());
  ASSERT_EQ(history().front().text, "[图片]");

  const auto body = last_chat_body();
  EXPECT_EQ(body["messages"].back().dump(), R"({"content":[{"text":"","type":"text"},{"image_url":{"url":")" + picture +
                                                R"("},"type":"image_url"}],"role":"user"})");
  EXPECT_EQ(body["memory_context"], nlohmann::json::array());
  EXPECT_EQ(fixture.learning_threads.join_all(), 0u);
  EXPECT_TRUE(fixture.relay.requests_to("/v1/extract").empty());
}

TEST_F(SendChatTest, TheLastSevenDaysOfHistoryGoAlongAndOtherRolesCountAsTheUser) {
  set_history({
      {"user", "太久以前", "2025-12-26T03:04:04Z"},
      {"assistant", "刚好七天", "2025-12-26T03:04:05Z"},
      {"system", "系统的话", "2026-01-01T00:00:00Z"},
      {"assistant", "昨天的回答", "2026-01-01T00:00:01Z"},
  });
  ASSERT_TRUE(chat("今天呢").has_value());
  const auto messages = last_chat_body()["messages"];
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[1], (nlohmann::json{{"role", "assistant"}, {"content", "刚好七天"}}));
  EXPECT_EQ(messages[2], (nlohmann::json{{"role", "user"}, {"content", "系统的话"}}));
  EXPECT_EQ(messages[3], (nlohmann::json{{"role", "assistant"}, {"content", "昨天的回答"}}));
  EXPECT_EQ(messages[4], (nlohmann::json{{"role", "user"}, {"content", "今天呢"}}));
  EXPECT_EQ(messages[0]["content"].get<std::string>().substr(0, 12), "你是潮粒");
}

TEST_F(SendChatTest, MemoryRecallPutsOpenStatesFirstThenSharedPairsLaterStoredFirst) {
  set_memories({
      memory("喜欢怎么样都行", MemoryKind::preference),
      memory("头有点疼", MemoryKind::state, MemoryStatus::open),
      memory("身体不舒服", MemoryKind::state, MemoryStatus::resolved),
      memory("身体很好", MemoryKind::fact),
      memory("问我怎么样", MemoryKind::fact),
      memory("完全无关的事", MemoryKind::event),
  });
  const auto result = chat("你身体怎么样");
  ASSERT_TRUE(result.has_value()) << result.error();
  const nlohmann::json expected = {"头有点疼", "问我怎么样", "喜欢怎么样都行"};
  EXPECT_EQ((*result)["memory_used"], expected);
  EXPECT_EQ(last_chat_body()["memory_context"], expected);

  // Without a wellbeing word an open state needs a shared pair; one character recalls nothing.
  const auto plain = chat("你问我吧");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ((*plain)["memory_used"], (nlohmann::json{"问我怎么样"}));
  const auto short_message = chat("嗯");
  ASSERT_TRUE(short_message.has_value());
  EXPECT_EQ((*short_message)["memory_used"], nlohmann::json::array());
}

TEST_F(SendChatTest, RelayFailuresBecomeFriendlyRepliesAndKeepOnlyTheUsersTurn) {
  struct Case {
    std::string label;
    nlohmann::json fault;
    std::string code;
    std::string reply;
    bool session_expired;
    nlohmann::json limits = {{"daily_limit", 0}, {"daily_used", 0}, {"remaining", 0}, {"reset_at", ""}};
  };
  const std::string again = "刚才那句没听清，主人再说一次，好不好？";
  const std::vector<Case> cases = {
      {"relay hangs", {{"kind", "hang"}}, "offline", "哎呀，我现在连不上中继啦，主人稍等一下再和我说，好不好？", false},
      {"connection closed",
       {{"kind", "close"}},
       "offline",
       "哎呀，我现在连不上中继啦，主人稍等一下再和我说，好不好？",
       false},
      {"401 without a body", {{"status", 401}, {"body", ""}}, "auth_required", again, true},
      {"401 with the relay's own code",
       {{"status", 401}, {"body", R"({"error":{"code":"session_revoked"}})"}},
       "session_revoked",
       again,
       true},
      {"too fast",
       {{"status", 429}, {"body", R"({"error":{"code":"rate_limited","retry_after_seconds":5}})"}},
       "rate_limited",
       "我刚才说得太快啦，歇一小会儿再聊，好不好？",
       false},
      {"daily quota",
       {{"status", 429},
        {"body",
         R"({"error":{"code":"daily_quota_exceeded","message":"满"},"limits":{"daily_limit":20,"daily_used":20,"remaining":0,"reset_at":"2026-01-03T00:00:00Z"}})"}},
       "daily_quota_exceeded",
       "主人，我今天的话已经说满啦，明天再来找我玩，好不好？",
       false,
       {{"daily_limit", 20}, {"daily_used", 20}, {"remaining", 0}, {"reset_at", "2026-01-03T00:00:00Z"}}},
      {"unreadable reply", {{"status", 200}, {"body", "{}"}}, "bad_response", again, false},
      {"server error page",
       {{"status", 500}, {"content_type", "text/html"}, {"body", "<html/>"}},
       "relay_error",
       again,
       false},
  };
  for (const Case& example : cases) {
    set_history({});
    fixture.session_expiries = 0;
    fixture.sync_requests = 0;
    nlohmann::json fault = example.fault;
    fault["route"] = "/v1/chat";
    fixture.relay.set_fault(fault);
    fixture.set_time_limits_for(testing::held_by(fault));  // quick only where the relay holds its answer
    const auto result = chat("在吗在吗");
    ASSERT_TRUE(result.has_value()) << example.label << ": " << result.error();
    EXPECT_EQ((*result)["reply"], example.reply) << example.label;
    EXPECT_EQ((*result)["error_code"], example.code) << example.label;
    EXPECT_EQ((*result)["limits"], example.limits) << example.label;
    EXPECT_EQ((*result)["usage"]["total_tokens"], 0) << example.label;
    EXPECT_EQ(fixture.session_expiries.load(), example.session_expired ? 1 : 0) << example.label;
    EXPECT_EQ(fixture.sync_requests.load(), 0) << example.label;
    const auto items = history();
    ASSERT_EQ(items.size(), 1u) << example.label;
    EXPECT_EQ(items[0].text, "在吗在吗");
    EXPECT_EQ(fixture.learning_threads.join_all(), 0u) << example.label;
  }
}

TEST_F(SendChatTest, AnEmptyStreamIsAnEmptyReplyThatIsStillStored) {
  fixture.relay.set_stream_fault("/v1/chat", {"data: [DONE]\n"});
  const auto result = chat("嗯嗯嗯");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)["reply"], "");
  const auto items = history();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].role, "assistant");
  EXPECT_EQ(items[1].text, "");
}

// A relay, or a proxy on the way, that keeps the body open after the stream's end:
// the turn ends at the end all the same, with its reply stored and the quota of the
// done record, long before the relay would end the body (it holds it for the longest
// hang, 20 seconds; the standard limits would wait 30), and it gives that connection
// up as it ends, so that nothing of it is left for a later call.
TEST_F(SendChatTest, TheTurnEndsAtTheStreamsEndWhileTheBodyStaysOpen) {
  {
    // The standard time limits: nothing but the stream's end ends the turn early.
    auto relay_state = fixture.state().relay_state.lock();
    (*relay_state)->http_client = RelayClient(ClientSettings{});
  }
  fixture.relay.set_quota(20, 5);
  fixture.relay.set_fault({{"route", "/v1/chat"}, {"kind", "open_after_end"}, {"times", 1}});
  const auto started = std::chrono::steady_clock::now();
  // A picture alone, so that no learning call opens a connection meanwhile.
  const auto result = chat("", "data:image/png;base64,iVBORw0KGgo=");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_LT(took, std::chrono::seconds(10)) << "the turn waited for the end of the body";
  const auto turns = fixture.relay.requests_to("/v1/chat");
  ASSERT_EQ(turns.size(), 1u);
  const auto open = testing::ports_connected_to(fixture.relay.relay().port());
  EXPECT_TRUE(std::find(open.begin(), open.end(), turns[0].remote_port) == open.end())
      << "the turn's connection (port " << turns[0].remote_port << ") outlived the turn with its body still open";

  EXPECT_FALSE(result->contains("error_code")) << result->dump();
  const std::string reply = (*result)["reply"];
  EXPECT_FALSE(reply.empty());
  EXPECT_EQ(chunks_joined(), reply);
  EXPECT_EQ((*result)["limits"]["daily_limit"], 20);
  EXPECT_EQ((*result)["limits"]["remaining"], 14);
  const auto items = history();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].role, "assistant");
  EXPECT_EQ(items[1].text, reply);
}

// A relay that ends the body half a second after the stream's end and closes the
// connection a moment later, without saying so before: the turn ends at the stream's
// end and gives that connection up, so the calls that come next (a turn typed while
// the first ran, the extraction after the first turn) neither wait for that body nor
// go out on a connection that is closing: each reaches the relay once and succeeds.
TEST_F(SendChatTest, CallsAfterATurnWhoseBodyEndsLateGoOutOnceAndSucceed) {
  fixture.relay.set_fault({{"route", "/v1/chat"}, {"kind", "late_end_then_close"}, {"times", 1}});
  auto first = std::async(std::launch::async, [&] { return chat("我喜欢喝冰美式"); });
  ASSERT_TRUE(testing::wait_until("the first turn's first chat-chunk",
                                  [&] { return !fixture.shell().events_named("chat-chunk").empty(); }));
  auto typed_ahead = std::async(std::launch::async, [&] { return chat("我住在海边"); });
  const auto first_result = first.get();
  const auto second_result = typed_ahead.get();
  ASSERT_TRUE(first_result.has_value()) << first_result.error();
  ASSERT_TRUE(second_result.has_value()) << second_result.error();
  EXPECT_FALSE(first_result->contains("error_code")) << first_result->dump();
  EXPECT_FALSE(second_result->contains("error_code")) << second_result->dump();
  EXPECT_EQ(fixture.learning_threads.join_all(), 2u);

  std::vector<std::string> sent;
  for (const auto& request : fixture.relay.requests_to("/v1/chat")) {
    sent.push_back(nlohmann::json::parse(request.body)["messages"].back()["content"]);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"我喜欢喝冰美式", "我住在海边"}));
  std::vector<std::string> extracted;
  for (const auto& request : fixture.relay.requests_to("/v1/extract")) {
    extracted.push_back(nlohmann::json::parse(request.body)["message"]);
  }
  std::sort(extracted.begin(), extracted.end());
  EXPECT_EQ(extracted, (std::vector<std::string>{"我住在海边", "我喜欢喝冰美式"}));
  std::vector<std::string> learned;
  {
    auto memories = fixture.state().memory_store.lock();
    for (const auto& item : (*memories)->items) learned.push_back(item.text);
  }
  std::sort(learned.begin(), learned.end());
  EXPECT_EQ(learned, (std::vector<std::string>{"用户住在海边", "用户喜欢喝冰美式"}));

  // A turn alone: its extraction is the call that comes next.
  fixture.relay.set_fault({{"route", "/v1/chat"}, {"kind", "late_end_then_close"}, {"times", 1}});
  const auto alone = chat("我在鲸鱼馆工作");
  ASSERT_TRUE(alone.has_value()) << alone.error();
  EXPECT_FALSE(alone->contains("error_code")) << alone->dump();
  EXPECT_EQ(fixture.learning_threads.join_all(), 1u);
  const auto extractions = fixture.relay.requests_to("/v1/extract");
  ASSERT_EQ(extractions.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(extractions[2].body)["message"], "我在鲸鱼馆工作");
  learned.clear();
  {
    auto memories = fixture.state().memory_store.lock();
    for (const auto& item : (*memories)->items) learned.push_back(item.text);
  }
  EXPECT_EQ(learned.size(), 3u);
  EXPECT_NE(std::find(learned.begin(), learned.end(), "用户在鲸鱼馆工作"), learned.end());
}

// A relay that streams a reply without end: the turn reads no further than a bound a
// few times what the longest kept reply takes, and what the page is shown and what is
// stored is that reply cut at its longest, so the history stays one that later saves
// (and the sync's upload) can hold.
TEST_F(SendChatTest, AReplyWithoutEndIsCutAtTheLongestKeptAndItsStreamIsLeftEarly) {
  std::string whale_text;
  for (int i = 0; i < 1000; ++i) whale_text += "鲸";
  const std::string piece = "data: {\"delta\":\"" + whale_text + "\"}\n";
  constexpr std::size_t rounds = 30000;  // some 90 MB in all
  fixture.relay.set_fault({{"route", "/v1/chat"},
                           {"kind", "stream"},
                           {"pieces_base64", {testing::base64(piece)}},
                           {"repeat", rounds},
                           {"piece_delay_ms", 0}});
  const auto result = chat("讲个很长很长的故事");
  ASSERT_TRUE(result.has_value()) << result.error();

  std::string longest;
  for (std::size_t i = 0; i < chat::longest_reply_characters; ++i) longest += "鲸";
  const std::string reply = (*result)["reply"];
  EXPECT_TRUE(reply == longest) << "a reply of " << reply.size() << " bytes";
  EXPECT_TRUE(chunks_joined() == longest) << "pieces shown: " << chunks_joined().size() << " bytes";
  auto items = history();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[1].text == longest) << "a stored reply of " << items[1].text.size() << " bytes";
  // The relay could hand over only a small part of the stream before the turn left it.
  const std::size_t sent = fixture.relay.relay().stream_piece_times().size() * piece.size();
  EXPECT_LT(sent, rounds * piece.size() / 4) << "the relay sent " << sent << " bytes";

  // Later saves go on: the next turn is stored beside it, in the file too.
  fixture.relay.clear_faults();
  const auto next = chat("再讲一个短的");
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_FALSE(next->contains("error_code")) << next->dump();
  items = history();
  ASSERT_EQ(items.size(), 4u);
  const std::string file = testing::read_text(store::chat_history_path(fixture.state().data_dir));
  EXPECT_NE(file.find(longest), std::string::npos);
  EXPECT_NE(file.find("再讲一个短的"), std::string::npos);
  EXPECT_EQ(fixture.learning_threads.join_all(), 2u);
}

TEST_F(SendChatTest, AnExpiredSessionIsClearedEvenBeforeTheAccountPartIsWiredIn) {
  fixture.state().hooks.handle_session_expired = nullptr;
  fixture.relay.expire_session(testing::RelayAppFixture::session_token);
  const auto failed = chat("你好呀");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ((*failed)["error_code"], "auth_required");
  {
    auto relay_state = fixture.state().relay_state.lock();
    EXPECT_FALSE((*relay_state)->relay_config.session_token.has_value());
  }
  EXPECT_EQ(testing::read_text(store::relay_config_path(fixture.state().data_dir)).find("session_token"),
            std::string::npos);
  const auto next = chat("你好呀");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ((*next)["reply"], "先用邮箱登录一下，登录后就能聊啦。");
  EXPECT_EQ(fixture.relay.requests_to("/v1/chat").size(), 1u);
}

// The token never goes in clear text to another host, and a relay cannot answer
// without it: the pet says why instead of asking, and the login stays. The decision
// is taken before anything is sent, so this test reaches no remote host.
TEST_F(SendChatTest, APlainHttpRelayOnAnotherHostIsNotAskedAndTheLoginStays) {
  {
    auto relay_state = fixture.state().relay_state.lock();
    (*relay_state)->relay_config.relay_url = "http://relay.example";
  }
  const auto answered = chat("你好呀");
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ((*answered)["reply"], chat::insecure_relay_reply);
  EXPECT_EQ((*answered)["error_code"], "insecure_relay");
  EXPECT_EQ(fixture.session_expiries.load(), 0);
  {
    auto relay_state = fixture.state().relay_state.lock();
    EXPECT_EQ((*relay_state)->relay_config.session_token, testing::RelayAppFixture::session_token);
  }
  EXPECT_TRUE(fixture.relay.requests_to("/v1/chat").empty());
  // The next message still reaches the relay once the address is right again.
  {
    auto relay_state = fixture.state().relay_state.lock();
    (*relay_state)->relay_config.relay_url = fixture.relay.base_url();
  }
  const auto next = chat("你好呀");
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE(next->contains("error_code"));
}

TEST_F(SendChatTest, UnusableLocksFailWithTheirOwnersPrefix) {
  poison(fixture.state().memory_store);
  const auto memory_failure = chat("你好呀");
  ASSERT_FALSE(memory_failure.has_value());
  EXPECT_EQ(memory_failure.error(), "记忆锁失败: poisoned lock: another task failed inside");
  // The user's turn was stored before the recall failed.
  EXPECT_EQ(history().size(), 1u);

  poison(fixture.state().chat_store);
  const auto chat_failure = chat("你好呀");
  ASSERT_FALSE(chat_failure.has_value());
  EXPECT_EQ(chat_failure.error(), "聊天记录锁失败: poisoned lock: another task failed inside");

  poison(fixture.state().relay_state);
  const auto gate = chat("你好呀");
  ASSERT_TRUE(gate.has_value());
  EXPECT_EQ((*gate)["error_code"], "auth_required");
}

TEST_F(SendChatTest, ConfirmingANicknameFailsWhenTheSettingsCannotBeSaved) {
  set_pending_nickname("小鲸");
  std::filesystem::remove(fixture.state().settings_path);
  std::filesystem::create_directories(fixture.state().settings_path);  // a folder where the file belongs
  const auto result = chat("好的");
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().empty());
  // Not adopted, so still asked.
  EXPECT_EQ(pending_nickname(), std::optional<std::string>("小鲸"));
  EXPECT_NE((*fixture.state().user_settings.lock())->nickname, "小鲸");
  EXPECT_TRUE(history().empty());
}

// While one reply streams, the relay configuration stays free for everybody else:
// it can be taken while the reply is held after its first piece, before it has ended.
TEST_F(SendChatTest, TheRelayLockIsFreeWhileAReplyStreams) {
  {
    // Time limits longer than the test, so that the held reply stays held until released.
    auto relay_state = fixture.state().relay_state.lock();
    ASSERT_TRUE(relay_state.has_value());
    (*relay_state)->http_client = relay::RelayClient(relay::ClientSettings{});
  }
  fixture.relay.set_fault({{"route", "/v1/chat"},
                           {"kind", "stream"},
                           {"pieces", {"data: {\"delta\":\"慢\"}\n"}},
                           {"ending", "stall"},
                           {"times", 1}});
  auto turn = std::async(std::launch::async, [&] { return chat("慢慢说"); });
  std::promise<void> taken;
  auto lock_taken = taken.get_future();
  std::future<void> lock_taker;
  {
    // Released also when the test ends early, so that the turn and the taker end.
    const struct ReleaseAtEnd {
      testing::TestRelayFixture& relay;
      ~ReleaseAtEnd() {
        try {
          relay.release_holds();
        } catch (const std::exception& error) {
          ADD_FAILURE() << error.what();
        }
      }
    } release_at_end{fixture.relay};
    ASSERT_TRUE(testing::wait_until("the first chat-chunk",
                                    [&] { return !fixture.shell().events_named("chat-chunk").empty(); }));
    lock_taker = std::async(std::launch::async, [&] {
      auto relay_state = fixture.state().relay_state.lock();
      taken.set_value();
    });
    ASSERT_TRUE(testing::wait_until("the relay lock taken while the reply is held", [&] {
      return lock_taken.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(turn.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the reply ended before";
  }
  const auto result = turn.get();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["reply"], "慢");
}

// Two messages sent together: the turns run one after the other, each with the
// history as it stood when it was sent.
TEST_F(SendChatTest, OverlappingTurnsRunOneAfterTheOther) {
  const auto pieces = [](const std::string& name) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 3; ++i) lines.push_back("data: {\"delta\":\"" + name + std::to_string(i) + "\"}\n");
    return nlohmann::json(lines);
  };
  fixture.relay.set_fault(
      {{"route", "/v1/chat"}, {"kind", "stream"}, {"pieces", pieces("A")}, {"piece_delay_ms", 60}, {"times", 1}});
  auto first = std::async(std::launch::async, [&] { return chat("第一句话"); });
  ASSERT_TRUE(testing::wait_until("the first turn's first chat-chunk",
                                  [&] { return !fixture.shell().events_named("chat-chunk").empty(); }));
  fixture.relay.set_fault(
      {{"route", "/v1/chat"}, {"kind", "stream"}, {"pieces", pieces("B")}, {"piece_delay_ms", 60}, {"times", 1}});
  auto second = std::async(std::launch::async, [&] { return chat("第二句话"); });
  ASSERT_TRUE(first.get().has_value());
  ASSERT_TRUE(second.get().has_value());

  std::vector<std::string> order;
  for (const auto& event : fixture.shell().events_named("chat-chunk")) order.push_back(event.payload["delta"]);
  EXPECT_EQ(order, (std::vector<std::string>{"A1", "A2", "A3", "B1", "B2", "B3"}));
  std::vector<std::string> replies;
  for (const auto& item : history()) {
    if (item.role == "assistant") replies.push_back(item.text);
  }
  EXPECT_EQ(replies, (std::vector<std::string>{"A1A2A3", "B1B2B3"}));
}

}  // namespace
}  // namespace tidemote::relay
