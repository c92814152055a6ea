// Learning after a chat reply, over the local test relay: what is kept, what is
// resolved, which nickname wishes become a question, and how failures stay silent.
#include <gtest/gtest.h>

#include "chat/learning_worker.h"
#include "chat/nickname_signal.h"
#include "chat/send_chat.h"
#include "support/memory_items.h"
#include "support/relay_app_fixture.h"

namespace tidemote::relay {
namespace {

using store::MemoryItem;
using store::MemoryKind;
using store::MemoryStatus;

// Memories already kept before the exchange, older than anything learned now.
MemoryItem stored(std::string text, MemoryKind kind, std::optional<MemoryStatus> status = std::nullopt,
                  std::optional<std::string> state_key = std::nullopt) {
  // The fixed stamp predates the fixture clock's 2026-01-02T03:04:05Z, so a changed updated_at
  // shows that a pass touched the item.
  return testing::stored_memory(std::move(text), kind, status, std::move(state_key), "2025-12-01T00:00:00Z");
}

// Builds one memory as the relay would send it. Status and state_key left out by a caller go over
// the wire as JSON null rather than as absent keys.
nlohmann::json extracted(const std::string& type, const std::string& text, nlohmann::json status = nullptr,
                         nlohmann::json state_key = nullptr) {
  return {{"type", type}, {"text", text}, {"status", status}, {"state_key", state_key}};
}

// GoogleTest builds a new object for each TEST_F, so stores, nickname, audit log and sync count
// start afresh per test. Within one test they carry over unless it resets them.
class LearningTest : public ::testing::Test {
 protected:
  // A plain list: a braced list of one JSON value would read as that value itself.
  void answer_extraction(const std::vector<nlohmann::json>& memories) {
    nlohmann::json body = nlohmann::json::object();
    body["memories"] = memories;
    fixture.relay.set_fault({{"route", "/v1/extract"}, {"body", body.dump()}});
  }

  // Runs one learning pass on the calling thread, so a test can assert right after it without
  // joining anything. Clearing the events first means that events() afterwards reports this pass
  // alone, even inside a loop.
  void learn(const std::string& message, const std::vector<chat::ChatRequestMessage>& context = {}) {
    fixture.shell().clear_events();
    chat::extract_and_learn(fixture.state(), fixture.shell(), message, context);
  }

  // Replaces the list in memory and bypasses the length and duplicate checks of learning. The lock
  // is released on return, before a pass needs it.
  void set_memories(std::vector<MemoryItem> items) {
    auto memories = fixture.state().memory_store.lock();
    (*memories)->items = std::move(items);
  }

  // Returns a copy, so no assertion runs while the memory lock is held.
  std::vector<MemoryItem> memories() {
    auto memories = fixture.state().memory_store.lock();
    return (*memories)->items;
  }

  std::vector<std::string> memory_texts() {
    std::vector<std::string> texts;
    for (const auto& item : memories()) texts.push_back(item.text);
    return texts;
  }

  // The first star unwraps the result of lock(), the second reaches the guarded value, which is
  // itself an optional: empty means that no question is open.
  std::optional<std::string> pending_nickname() {
    auto pending = fixture.state().pending_nickname.lock();
    return **pending;
  }

  void set_nickname(const std::string& name) {
    auto settings = fixture.state().user_settings.lock();
    (*settings)->nickname = name;
  }

  std::vector<nlohmann::json> events(const std::string& name) {
    std::vector<nlohmann::json> payloads;
    for (const auto& event : fixture.shell().events_named(name)) payloads.push_back(event.payload);
    return payloads;
  }

  std::string audit_log() { return testing::read_text(fixture.state().audit_log_path); }

  testing::RelayAppFixture fixture;
};

TEST_F(LearningTest, AChatAboutANewNameAndALikingLearnsBothAndAsksAboutTheName) {
  const auto result = chat::send_chat(fixture.state(), fixture.shell(), "以后叫我：“小鲸”吧，我喜欢喝冰美式",
                                      std::nullopt, fixture.learning_threads.starter());
  ASSERT_TRUE(result.has_value()) << result.error();
  // Learning runs on a thread of its own after the reply. Without this join the assertions below
  // would race with it; the returned count shows that one pass was started.
  ASSERT_EQ(fixture.learning_threads.join_all(), 1u);

  EXPECT_EQ(memory_texts(), (std::vector<std::string>{"用户希望被称为小鲸", "用户喜欢喝冰美式"}));
  for (const auto& item : memories()) {
    EXPECT_TRUE(item.id.starts_with("mem-"));
    EXPECT_EQ(item.source, "chat");
    EXPECT_EQ(item.created_at, "2026-01-02T03:04:05Z");
    EXPECT_FALSE(item.status.has_value());
  }
  EXPECT_EQ(events("memory-learned"), (std::vector<nlohmann::json>{{{"learned", 2}}}));
  EXPECT_EQ(events("nickname-confirm-request"), (std::vector<nlohmann::json>{{{"name", "小鲸"}}}));
  EXPECT_EQ(pending_nickname(), "小鲸");
  EXPECT_EQ(fixture.sync_requests.load(), 2);  // the reply's and the learning's
  // memory.json holds them.
  EXPECT_NE(testing::read_text(store::memory_file_path(fixture.state().data_dir)).find("用户喜欢喝冰美式"),
            std::string::npos);

  // The extraction carried the message and, as context, the conversation before it.
  const auto extraction = fixture.relay.requests_to("/v1/extract");
  ASSERT_EQ(extraction.size(), 1u);
  // Compared as raw text, so the key order counts too. The device id is taken from the chat
  // request, which ties both calls to the same device, and the context is empty because this was
  // the first message.
  EXPECT_EQ(extraction[0].body, R"({"device_id":")" + fixture.relay.requests_to("/v1/chat")[0].device_id.value_or("") +
                                    R"(","message":"以后叫我：“小鲸”吧，我喜欢喝冰美式","context":[]})");

  // The next message answers the question.
  const auto answer =
      chat::send_chat(fixture.state(), fixture.shell(), "好啊", std::nullopt, fixture.learning_threads.starter());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["nickname_confirmed"], "小鲸");
}

TEST_F(LearningTest, AtMostTwoCandidatesAreExaminedAndShortOrUnknownOnesDoNotCount) {
  // The unknown type and the three-character fact are passed over without using an examination.
  // The next two use up both, so the preference at the end, though valid, is never reached.
  answer_extraction({extracted("mood", "一个不认识的类型"), extracted("fact", "喜欢猫"),
                     extracted("fact", "我在上海工作"), extracted("event", "明天去北京开会"),
                     extracted("preference", "喜欢喝冰美式")});
  learn("随便聊聊");
  EXPECT_EQ(memory_texts(), (std::vector<std::string>{"我在上海工作", "明天去北京开会"}));
  EXPECT_EQ(events("memory-learned"), (std::vector<nlohmann::json>{{{"learned", 2}}}));
}

TEST_F(LearningTest, LengthLimitsTrimmingAndDuplicates) {
  // This item stays at index 0, so the state learned by the first case lands at index 1, where the
  // checks after the loop look for it.
  set_memories({stored("喜欢猫和狗", MemoryKind::preference)});
  struct Case {
    std::string label;
    std::vector<nlohmann::json> memories;
    std::vector<std::string> added;
  };
  // Appended in a loop because the character takes several bytes in UTF-8, while std::string's
  // repeat constructor takes a single char.
  std::string eighty_one;
  for (int i = 0; i < 81; ++i) eighty_one += "长";
  // The cases share one store and their order matters: the first keeps an open state under
  // "health", and the last is refused for that key alone, since its text overlaps nothing stored.
  // Its key is padded with blanks, so keys are compared trimmed.
  for (const Case& example : {
           Case{"a state of two characters is kept", {extracted("state", "头疼", "open", "health")}, {"头疼"}},
           Case{"a fact of three characters is not", {extracted("fact", "爱吃鱼")}, {}},
           Case{"81 characters are too many", {extracted("fact", eighty_one)}, {}},
           Case{"texts are stored trimmed", {extracted("fact", " 喜欢猫咪\u3000")}, {"喜欢猫咪"}},
           Case{"contained in a stored text", {extracted("fact", "喜欢猫和")}, {}},
           Case{"containing a stored text", {extracted("event", "我很喜欢猫和狗")}, {}},
           Case{"an open state with a stored open key", {extracted("state", "脑袋疼得厉害", "open", " health ")}, {}},
       }) {
    const std::size_t before = memories().size();
    answer_extraction(example.memories);
    learn("随便聊聊");
    const auto texts = memory_texts();
    // Compares just the tail behind the earlier items. An empty tail means that the candidate was
    // refused.
    EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<long>(before), texts.end()), example.added)
        << example.label;
    EXPECT_EQ(events("memory-learned").size(), example.added.empty() ? 0u : 1u) << example.label;
  }
  EXPECT_EQ(memories()[1].state_key, "health");
  EXPECT_EQ(memories()[1].status, MemoryStatus::open);
  // Only the passes that added something asked for a sync.
  EXPECT_EQ(fixture.sync_requests.load(), 2);
}

// A resolved state without a key closes each state that is not yet resolved, including the one
// stored with no status at all. The item already resolved keeps its old stamp.
TEST_F(LearningTest, AResolvedStateClosesOpenStatesAndCountsOnce) {
  set_memories({stored("头疼", MemoryKind::state, MemoryStatus::open, "health"),
                stored("感冒了", MemoryKind::state, std::nullopt, "cold"),
                stored("加班很累", MemoryKind::state, MemoryStatus::open, "tired"),
                stored("已经好了的事", MemoryKind::state, MemoryStatus::resolved, "old")});
  answer_extraction({extracted("fact", "我在上海工作"), extracted("state", "都好了", "resolved", nullptr)});
  learn("都好了");
  const auto items = memories();
  // Four stored items plus the fact make five: the resolving candidate closes others but is not
  // stored itself.
  ASSERT_EQ(items.size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].status, MemoryStatus::resolved) << items[i].text;
    EXPECT_EQ(items[i].updated_at, "2026-01-02T03:04:05Z") << items[i].text;
  }
  EXPECT_EQ(items[3].updated_at, "2025-12-01T00:00:00Z");
  EXPECT_EQ(items[4].text, "我在上海工作");
  // One for the fact and one for the resolving candidate, although that one closed three items.
  EXPECT_EQ(events("memory-learned"), (std::vector<nlohmann::json>{{{"learned", 2}}}));
}

TEST_F(LearningTest, AResolvedStateMatchesByKeyOrTextAndUsesAnExaminationEvenWhenNothingMatches) {
  set_memories({stored("头疼", MemoryKind::state, MemoryStatus::open, "health"),
                stored("腰疼 back", MemoryKind::state, MemoryStatus::open, "other"),
                stored("很累", MemoryKind::state, MemoryStatus::open, "tired")});
  // "health" equals the first item's key. "back" is no item's key but occurs in the second item's
  // text, which is enough to close it. The third matches neither way and stays open.
  answer_extraction(
      {extracted("state", "好多了", "resolved", "health"), extracted("state", "好了", "resolved", "back")});
  learn("好多了");
  auto items = memories();
  EXPECT_EQ(items[0].status, MemoryStatus::resolved);
  EXPECT_EQ(items[1].status, MemoryStatus::resolved);
  EXPECT_EQ(items[2].status, MemoryStatus::open);
  EXPECT_EQ(events("memory-learned"), (std::vector<nlohmann::json>{{{"learned", 2}}}));

  // The resolved state finds nothing to close, yet takes the first of the two examinations. The
  // Shanghai fact takes the second, so the Hangzhou one is left out and the count is 1.
  answer_extraction({extracted("state", "没事了", "resolved", "nothing-like-it"), extracted("fact", "我在上海工作"),
                     extracted("fact", "我住在杭州西湖边")});
  learn("没事了");
  EXPECT_EQ(memory_texts().back(), "我在上海工作");
  EXPECT_EQ(memories().size(), 4u);
  EXPECT_EQ(events("memory-learned"), (std::vector<nlohmann::json>{{{"learned", 1}}}));
}

TEST_F(LearningTest, TheStoreKeepsItsNewest200) {
  std::vector<MemoryItem> items;
  // Seeded directly because learning would refuse many of these as duplicates: number 1's text is
  // contained in number 10's.
  for (int i = 0; i < 200; ++i) items.push_back(stored("旧记忆编号" + std::to_string(i), MemoryKind::fact));
  set_memories(items);
  answer_extraction({extracted("fact", "我在上海工作")});
  learn("我在上海工作");
  const auto texts = memory_texts();
  ASSERT_EQ(texts.size(), 200u);
  // The new fact makes 201 items, so number 0, the oldest, is dropped from the front.
  EXPECT_EQ(texts.front(), "旧记忆编号1");
  EXPECT_EQ(texts.back(), "我在上海工作");
}

TEST(NicknameSignalTest, TheNameLosesTrailingPunctuationOnly) {
  const auto name = [](const std::string& text) {
    // An empty result stands for "no nickname wish", which covers a text with nothing but
    // punctuation after the fixed phrase and any kind other than preference, as the checks below
    // show.
    return chat::nickname_signal_name(chat::ExtractedMemory{MemoryKind::preference, text, std::nullopt, std::nullopt});
  };
  EXPECT_EQ(name("用户希望被称为小鲸！"), "小鲸");
  EXPECT_EQ(name(" 用户希望被称为 小鲸。～ "), "小鲸");
  EXPECT_EQ(name("用户希望被称为！小鲸"), "！小鲸");
  EXPECT_EQ(name("用户希望被称为。。"), "");
  EXPECT_EQ(chat::nickname_signal_name(
                chat::ExtractedMemory{MemoryKind::fact, "用户希望被称为小鲸", std::nullopt, std::nullopt}),
            "");

  // Quotes or a blank may stand between the asking words and the name, but other words may not: in
  // the third message the name merely follows a question.
  EXPECT_TRUE(chat::message_requests_name("以后叫我：“小鲸”吧", "小鲸"));
  EXPECT_TRUE(chat::message_requests_name("你好，我叫 小鲸", "小鲸"));
  EXPECT_FALSE(chat::message_requests_name("叫我干嘛，小鲸", "小鲸"));
  // The name counts as used at the end of a text, at its start even when a longer word follows,
  // and right after punctuation. With other characters directly on both sides, as in the last
  // text, it does not.
  EXPECT_TRUE(chat::text_uses_name("好的小鲸", "小鲸"));
  EXPECT_TRUE(chat::text_uses_name("小鲸鱼很可爱", "小鲸"));
  EXPECT_TRUE(chat::text_uses_name("嗨！小鲸呀", "小鲸"));
  EXPECT_FALSE(chat::text_uses_name("叫小鲸鱼吧", "小鲸"));
}

TEST_F(LearningTest, TheNicknameGateDropsNamesInUseOrUnchanged) {
  const nlohmann::json signal = extracted("preference", "用户希望被称为小鲸！");
  const auto assistant = [](const std::string& text) { return chat::ChatRequestMessage{"assistant", text}; };
  struct Case {
    std::string label;
    std::string nickname;
    std::string message;
    std::vector<chat::ChatRequestMessage> context;
    bool proposed;
  };
  // An explicit request overrides the assistant's earlier use of the name, but not equality with
  // the current nickname, which is compared trimmed: " 小鲸 " still blocks the proposal.
  for (const Case& example : {
           Case{"a new name", "主人", "随便说说", {}, true},
           Case{"the current name", " 小鲸 ", "以后叫我小鲸", {}, false},
           Case{"asked for although already in use", "主人", "以后叫我：“小鲸”吧", {assistant("小鲸，你好")}, true},
           Case{"in use at the end, not asked for",
                "主人",
                "嗯",
                {chat::user_message("好的小鲸"), assistant("好的小鲸")},
                false},
           Case{"in use at the start", "主人", "嗯", {assistant("小鲸鱼很可爱")}, false},
           Case{"inside a word is not use", "主人", "嗯", {assistant("叫小鲸鱼吧")}, true},
       }) {
    // Unlike the length cases, these must not see each other's results: a name left pending, or an
    // audit line left by an earlier case, could decide a later check.
    set_memories({});
    set_nickname(example.nickname);
    {
      auto pending = fixture.state().pending_nickname.lock();
      (*pending)->reset();
    }
    std::filesystem::remove(fixture.state().audit_log_path);
    // The fact behind the signal shows that dropping a signal does not end the pass.
    answer_extraction({signal, extracted("fact", "我在上海工作")});
    learn(example.message, example.context);
    if (example.proposed) {
      EXPECT_EQ(pending_nickname(), "小鲸") << example.label;
      EXPECT_EQ(events("nickname-confirm-request"), (std::vector<nlohmann::json>{{{"name", "小鲸"}}})) << example.label;
      // The stored memory keeps its exclamation mark; only the proposed name has it removed.
      EXPECT_EQ(memory_texts(), (std::vector<std::string>{"用户希望被称为小鲸！", "我在上海工作"})) << example.label;
    } else {
      EXPECT_FALSE(pending_nickname().has_value()) << example.label;
      EXPECT_TRUE(events("nickname-confirm-request").empty()) << example.label;
      // Every signal leaves the list; the rest is learned.
      EXPECT_EQ(memory_texts(), (std::vector<std::string>{"我在上海工作"})) << example.label;
      EXPECT_NE(
          audit_log().find("[EXTRACT_NICKNAME_GATE] 丢弃昵称信号 小鲸（助手已在用且用户未明确改名，或与当前相同）"),
          std::string::npos)
          << example.label;
    }
  }
}

// Being a duplicate stops a signal from being stored and counted, not from raising the question.
TEST_F(LearningTest, ASignalProposesEvenAsADuplicateButNotBeyondTwoExaminations) {
  set_memories({stored("用户希望被称为小鲸", MemoryKind::preference)});
  answer_extraction({extracted("preference", "用户希望被称为小鲸")});
  learn("叫我小鲸");
  EXPECT_EQ(pending_nickname(), "小鲸");
  EXPECT_TRUE(events("memory-learned").empty());

  {
    auto pending = fixture.state().pending_nickname.lock();
    (*pending)->reset();
  }
  // Two valid candidates come first, so the signal in third place is not examined and no question
  // arises, even though the message asks for the name outright.
  answer_extraction({extracted("fact", "我在上海工作"), extracted("event", "明天去北京开会"),
                     extracted("preference", "用户希望被称为阿鲸")});
  learn("叫我阿鲸");
  EXPECT_FALSE(pending_nickname().has_value());
  EXPECT_TRUE(events("nickname-confirm-request").empty());
}

TEST_F(LearningTest, ExtractionFailuresChangeNothingAndSayNothing) {
  struct Case {
    std::string label;
    nlohmann::json fault;
    std::string code;
    std::string message_start;
  };
  // The faults omit their route, which the loop adds. Expected messages are prefixes, as what
  // follows may be an error text from a library. A body cut off while being read counts as
  // relay_error, while one that arrives whole but cannot be parsed counts as bad_response.
  const std::vector<Case> cases = {
      {"relay hangs", {{"kind", "hang"}}, "offline", "连不上中继（抽取）："},
      {"connection closed", {{"kind", "close"}}, "offline", "连不上中继（抽取）："},
      {"server error",
       {{"status", 500}, {"content_type", "text/html"}, {"body", "<html/>"}},
       "relay_error",
       "中继返回 HTTP 500， body 无法解析"},
      {"session gone", {{"status", 401}, {"body", ""}}, "auth_required", "中继返回 HTTP 401， body 无法解析"},
      {"not JSON", {{"body", "memories: none"}}, "bad_response", "抽取响应解析失败: "},
      {"empty body", {{"body", ""}}, "bad_response", "抽取响应解析失败: "},
      {"a memory without text",
       {{"body", R"({"memories":[{"type":"fact"}]})"}},
       "bad_response",
       "抽取响应解析失败: missing field `text`"},
      {"an unknown status",
       {{"body", R"({"memories":[{"type":"state","text":"头疼","status":"maybe"}]})"}},
       "bad_response",
       "抽取响应解析失败: "},
      {"repeated key",
       {{"body", R"({"memories":[],"memories":[]})"}},
       "bad_response",
       "抽取响应解析失败: duplicate field `memories`"},
      {"body cut short",
       {{"kind", "stream"}, {"content_type", "application/json"}, {"pieces", {"{\"memo"}}, {"ending", "cut"}},
       "relay_error",
       "读抽取响应失败: "},
  };
  for (const Case& example : cases) {
    nlohmann::json fault = example.fault;
    fault["route"] = "/v1/extract";
    fixture.relay.set_fault(fault);
    // A quick time limit only where the relay holds its answer.
    fixture.set_time_limits_for(testing::held_by(fault));
    // Filled inside the block so that the relay lock is released before the request goes out.
    RelayAccess access;
    {
      auto relay_state = fixture.state().relay_state.lock();
      access = state::relay_access(**relay_state);
    }
    // Each fault is met twice: this direct call exposes the error's code and text, which learn()
    // keeps to itself, and the pass below must then leave no trace.
    const auto direct = chat::request_extraction(access, "我在上海工作", {});
    ASSERT_FALSE(direct.has_value()) << example.label;
    EXPECT_EQ(direct.error().code, example.code) << example.label;
    EXPECT_TRUE(direct.error().message.starts_with(example.message_start))
        << example.label << ": " << direct.error().message;

    learn("我在上海工作");
    EXPECT_TRUE(memories().empty()) << example.label;
    EXPECT_TRUE(fixture.shell().events().empty()) << example.label;
    EXPECT_FALSE(pending_nickname().has_value()) << example.label;
  }
  EXPECT_EQ(fixture.sync_requests.load(), 0);
  EXPECT_EQ(audit_log().find("EXTRACT"), std::string::npos);
}

TEST_F(LearningTest, AFailedSaveIsLoggedAndStopsThePassSilently) {
  {
    auto store = fixture.state().memory_store.lock();
    // A regular file cannot act as a folder, so any save to a path beneath it fails.
    const auto blocker = fixture.app.home / "not-a-folder";
    testing::write_text(blocker, "x");
    (*store)->path = blocker / "memory.json";
  }
  answer_extraction({extracted("fact", "我在上海工作"), extracted("preference", "用户希望被称为小鲸")});
  learn("以后叫我小鲸");
  EXPECT_NE(audit_log().find("[EXTRACT_LEARN] learn_from_extracted 失败: "), std::string::npos);
  EXPECT_TRUE(memory_texts().empty());  // not kept: nothing reached the file
  EXPECT_TRUE(fixture.shell().events().empty());
  // The signal comes second in the answer, and the failed save ends the pass before its question
  // is raised.
  EXPECT_FALSE(pending_nickname().has_value());
  EXPECT_EQ(fixture.sync_requests.load(), 0);
}

TEST_F(LearningTest, AnUnusableMemoryLockLearnsNothing) {
  // The exception leaves the block while the lock is held, which makes later lock() calls on this
  // store fail. The kept list is therefore not read back below: memories() would dereference a
  // failed result.
  try {
    auto access = fixture.state().memory_store.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  answer_extraction({extracted("fact", "我在上海工作"), extracted("preference", "用户希望被称为小鲸")});
  learn("以后叫我小鲸");
  EXPECT_TRUE(fixture.shell().events().empty());
  EXPECT_FALSE(pending_nickname().has_value());
}

}  // namespace
}  // namespace tidemote::relay
