#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/dispatcher.h"
#include "chat/learning_worker.h"
#include "support/app_fixture.h"
#include "support/bounded_wait.h"
#include "support/relay_app_fixture.h"
#include "support/running_process.h"
#include "support/temp_folder.h"
#include "windows/window_commands.h"

namespace tidemote::app {
namespace {

using testing::AppFixture;

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fixture.start().has_value()); }
  AppFixture fixture;
};

TEST_F(Dispatcher, ArgumentAndNameErrors) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"Open_chat", "{}", "Command Open_chat not found"},
      {"open_chat ", "{}", "Command open_chat  not found"},
      {"openchat", "{}", "Command openchat not found"},
      {"log_frontend", R"({"event": "X"})",
       "invalid args `detail` for command `log_frontend`: command log_frontend missing required key detail"},
      {"log_frontend", R"({"event": null, "detail": "d"})",
       "invalid args `event` for command `log_frontend`: invalid type: null, expected a string"},
      {"set_pet_size", R"({"size": 200.5})",
       "invalid args `size` for command `set_pet_size`: invalid type: floating point `200.5`, expected u32"},
      {"set_pet_size", R"({"size": -1})",
       "invalid args `size` for command `set_pet_size`: invalid value: integer `-1`, expected u32"},
      {"set_pet_size", R"({"size": "200"})",
       "invalid args `size` for command `set_pet_size`: invalid type: string \"200\", expected u32"},
      {"set_pet_size", R"({"size": 4294967296})",
       "invalid args `size` for command `set_pet_size`: invalid value: integer `4294967296`, expected u32"},
      {"set_pet_size", R"({"size": 199})", "不支持的尺寸 199，可选 160 / 200 / 280"},
      {"set_ocean_sound", R"({"enabled": "yes"})",
       "invalid args `enabled` for command `set_ocean_sound`: invalid type: string \"yes\", expected a boolean"},
      {"set_click_regions", R"({"regions": [[1, 2, 3, 4, 5]]})",
       "invalid args `regions` for command `set_click_regions`: invalid length 5, expected fewer elements in array"},
      {"set_click_regions", R"({"regions": [{"x": 1, "x": 2}]})",
       "invalid args `regions` for command `set_click_regions`: duplicate field `x`"},
      {"set_click_regions", R"({"regions": {"x": 1}})",
       "invalid args `regions` for command `set_click_regions`: invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    const auto answer = fixture.call(c.name, c.args);
    EXPECT_FALSE(answer.ok) << c.name << ' ' << c.args;
    EXPECT_EQ(answer.value, c.error) << c.name << ' ' << c.args;
  }
}

TEST_F(Dispatcher, ExtraKeysAreIgnoredAndResultsAreJson) {
  auto answer = fixture.call("set_ocean_sound", R"({"enabled": true, "unknown": [1, {"deep": null}]})");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, true);
  answer = fixture.call("get_nickname");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "主人");
  answer = fixture.call("get_intro");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value.get<std::string>().rfind("你好呀主人，我是潮粒", 0), 0u);
}

TEST(DispatcherBeforeSetup, StateCommandsFailButBootstrapLogWorks) {
  AppFixture fixture;
  app::ProgramEnvironment environment;
  environment.environment = [vars = fixture.variables](const std::string& name) -> std::optional<std::string> {
    const auto found = vars.find(name);
    return found == vars.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  environment.clock = fixture.clock;
  Application application(std::move(environment));
  platform::HeadlessShell shell(application.shell_hooks());

  const auto frontend = shell.call("log_frontend", R"({"event": "E", "detail": "d"})");
  EXPECT_FALSE(frontend.ok);
  EXPECT_EQ(frontend.value.get<std::string>().rfind("state not managed for field `state` on command `log_frontend`", 0),
            0u);
  const auto bootstrap = shell.call("log_bootstrap", R"({"event": "CHAT_HISTORY_LOAD", "detail": "a\nb"})");
  ASSERT_TRUE(bootstrap.ok);
  EXPECT_EQ(bootstrap.value, nullptr);
  EXPECT_EQ(testing::read_text(fixture.data_dir() / "audit.log"), "2026-01-02T03:04:05Z [CHAT_HISTORY_LOAD] a\nb\n");
}

TEST_F(Dispatcher, IntroKeepsBlanksAndPoisonedSettingsFallBack) {
  fixture.state().user_settings.lock().value()->nickname = " 小明 ";
  EXPECT_EQ(fixture.call("get_intro").value.get<std::string>().rfind("你好呀 小明 ，", 0), 0u);

  // A holder that fails inside the lock leaves it marked for the rest of the run.
  try {
    auto settings = fixture.state().user_settings.lock();
    throw std::runtime_error("failure while holding the settings");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(fixture.call("get_intro").value.get<std::string>().rfind("你好呀主人，", 0), 0u);
  const auto nickname = fixture.call("get_nickname");
  EXPECT_FALSE(nickname.ok);
  EXPECT_EQ(nickname.value, "poisoned lock: another task failed inside");
  const auto sound = fixture.call("set_ocean_sound", R"({"enabled": true})");
  EXPECT_EQ(sound.value, "poisoned lock: another task failed inside");
  EXPECT_EQ(windows::pet_window_size(&fixture.state()), 216);
}

TEST_F(Dispatcher, StoreCommandsAnswerRecordsInFieldOrder) {
  const auto settings = fixture.call("get_settings");
  ASSERT_TRUE(settings.ok) << settings.value;
  EXPECT_EQ(settings.value.dump().rfind(R"({"schema_version":1,"first_run_done":false,"age_confirmed":false,)", 0), 0u);

  auto saved = fixture.call("save_settings", R"({"settings": {"nickname": "小鲸", "pet_size": 160}})");
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value["nickname"], "小鲸");
  EXPECT_EQ(fixture.call("get_nickname").value, "小鲸");
  // Keys the page leaves out keep their stored values.
  saved = fixture.call("save_settings", R"({"settings": {"autostart": false}})");
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value["nickname"], "小鲸");
  EXPECT_EQ(saved.value["pet_size"], 160);
  EXPECT_EQ(saved.value["autostart"], false);

  const auto duplicate = fixture.call("save_settings", R"({"settings": {"nickname": "a", "nickname": "b"}})");
  EXPECT_EQ(duplicate.value, "invalid args `settings` for command `save_settings`: duplicate field `nickname`");
  EXPECT_EQ(fixture.call("get_nickname").value, "小鲸");
  EXPECT_EQ(fixture.call("get_memories").value, nlohmann::ordered_json::array());
  EXPECT_EQ(fixture.call("delete_memory", R"({"id": "mem-1"})").value, false);
}

TEST_F(Dispatcher, AFailedMemoryLockIsReportedByEveryMemoryCommand) {
  std::thread([&] {
    try {
      auto memories = fixture.state().memory_store.lock();
      throw std::runtime_error("learning step failed");
    } catch (const std::runtime_error&) {
    }
  }).join();
  for (const char* name : {"get_memories", "clear_memories"}) {
    const auto answer = fixture.call(name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "记忆锁失败: poisoned lock: another task failed inside") << name;
  }
  EXPECT_TRUE(fixture.call("get_settings").ok);  // other parts are untouched
}

TEST_F(Dispatcher, NetworkCommandsRunOnWorkersAndAnswerLater) {
  // Without a session the chat answers at once with the login prompt.
  const auto chat = fixture.call("send_chat", R"({"message": "你好", "image": null})");
  ASSERT_TRUE(chat.ok) << chat.value;
  EXPECT_EQ(chat.value["error_code"], "auth_required");
  const auto missing = fixture.call("send_chat", R"({"image": "data:image/jpeg;base64,AA=="})");
  EXPECT_EQ(missing.value,
            "invalid args `message` for command `send_chat`: command send_chat missing required key message");
  const auto presets = fixture.call("get_soul_presets");
  ASSERT_TRUE(presets.ok);
  EXPECT_TRUE(presets.value.is_array());
}

TEST_F(Dispatcher, PageLogLinesGoToTheAuditLogAsGiven) {
  ASSERT_TRUE(fixture.call("log_frontend", R"({"event": "GREET", "detail": "kind=?, line\nbreak"})").ok);
  const std::string audit = testing::read_text(fixture.data_dir() / "audit.log");
  EXPECT_NE(audit.find("2026-01-02T03:04:05Z [GREET] kind=?, line\nbreak\n"), std::string::npos);
}

// Calls dispatched from a test, answered on whatever thread runs them. The answers
// outlive this object, so a call that answers after a failed test ends harms nothing.
class DispatchedCalls {
 public:
  explicit DispatchedCalls(testing::RelayAppFixture& fixture) : fixture_(fixture) {}
  // A test that ended early still lets its calls answer before the program goes away.
  ~DispatchedCalls() {
    EXPECT_TRUE(wait_until("every dispatched call to answer", [&] {
      std::lock_guard lock(answers_->mutex);
      return answers_->by_label.size() == dispatched_;
    }));
  }
  DispatchedCalls(const DispatchedCalls&) = delete;
  DispatchedCalls& operator=(const DispatchedCalls&) = delete;

  // Dispatches the call; its answer is kept under `label`.
  void dispatch(const std::string& label, const std::string& name, const nlohmann::json& args) {
    platform::Invocation invocation;
    invocation.name = name;
    invocation.args_json = args.dump();
    invocation.window_label = "main";
    invocation.respond = [answers = answers_, label](bool ok, platform::Json value) {
      std::lock_guard lock(answers->mutex);
      answers->by_label[label] = platform::CallAnswer{ok, std::move(value)};
    };
    ASSERT_TRUE(dispatch_command(*fixture_.app.application, fixture_.shell(), invocation)) << name;
    ++dispatched_;
  }

  std::optional<platform::CallAnswer> answer(const std::string& label) {
    std::lock_guard lock(answers_->mutex);
    const auto found = answers_->by_label.find(label);
    return found == answers_->by_label.end() ? std::nullopt : std::optional<platform::CallAnswer>(found->second);
  }

  // Waits for a condition while loop tasks run, as the real loop would run them.
  template <class Condition>
  ::testing::AssertionResult wait_until(const std::string& what, Condition condition) {
    return testing::wait_until(what, [&] {
      fixture_.shell().run_pending();
      return condition();
    });
  }

  ::testing::AssertionResult wait_for_answer(const std::string& label) {
    return wait_until("the answer to " + label, [&] { return answer(label).has_value(); });
  }

 private:
  struct Answers {
    std::mutex mutex;
    std::map<std::string, platform::CallAnswer> by_label;
  };
  testing::RelayAppFixture& fixture_;
  std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
  std::size_t dispatched_ = 0;
};

// Ends the relay's holds when the test ends, also when it ends early.
struct ReleaseHoldsAtEnd {
  ~ReleaseHoldsAtEnd() {
    try {
      relay.release_holds();
    } catch (const std::runtime_error& error) {
      ADD_FAILURE() << error.what();
    }
  }
  testing::TestRelayFixture& relay;
};

std::vector<store::ChatHistoryItem> chat_history(state::AppState& state) {
  auto chats = state.chat_store.lock();
  return chats ? (*chats)->items : std::vector<store::ChatHistoryItem>{};
}

// Messages sent together: each is stored at once, also while an earlier reply is still
// streaming; the relay turns run one at a time in that order, each with the history
// window as it read it; the waiting calls hold none of the workers that the other
// network commands need. (Pictures without words start no learning thread, which a
// call that goes through the dispatcher could not join.)
TEST(DispatcherChatTurns, OverlappingMessagesAreStoredAtOnceAndTheirTurnsRunInOrder) {
  testing::RelayAppFixture fixture;
  {
    // Time limits longer than the test, so that the held reply stays held until released.
    auto relay_state = fixture.state().relay_state.lock();
    ASSERT_TRUE(relay_state.has_value());
    (*relay_state)->http_client = relay::RelayClient(relay::ClientSettings{});
  }
  fixture.relay.set_fault({{"route", "/v1/chat"},
                           {"kind", "stream"},
                           {"pieces", {"data: {\"delta\":\"先回第一张\"}\n\n"}},
                           {"ending", "stall"},
                           {"times", 1}});
  DispatchedCalls calls(fixture);
  const ReleaseHoldsAtEnd release_at_end{fixture.relay};  // before the calls wait for their answers
  const auto picture = [](int i) { return "data:image/png;base64,AAA" + std::to_string(i) + "="; };
  const auto user_turns = [&] {
    std::size_t count = 0;
    for (const auto& item : chat_history(fixture.state())) count += item.role == "user" ? 1 : 0;
    return count;
  };

  calls.dispatch("0", "send_chat", {{"message", ""}, {"image", picture(0)}});
  ASSERT_TRUE(calls.wait_until("the first turn's reply to begin",
                               [&] { return !fixture.shell().events_named("chat-chunk").empty(); }));
  for (int i = 1; i <= 2; ++i) {
    calls.dispatch(std::to_string(i), "send_chat", {{"message", ""}, {"image", picture(i)}});
    ASSERT_TRUE(calls.wait_until("message " + std::to_string(i) + " stored while the first reply streams",
                                 [&] { return user_turns() == static_cast<std::size_t>(i) + 1; }));
  }
  EXPECT_EQ(fixture.relay.requests_to("/v1/chat").size(), 1u) << "turns overlapped at the relay";

  // Another network command meanwhile gets a worker at once.
  calls.dispatch("want_more", "want_more", nlohmann::json::object());
  ASSERT_TRUE(calls.wait_for_answer("want_more"));
  EXPECT_TRUE(calls.answer("want_more")->ok) << calls.answer("want_more")->value;

  fixture.relay.release_holds();
  for (const char* label : {"0", "1", "2"}) ASSERT_TRUE(calls.wait_for_answer(label));

  // The history: the three messages, then the replies in the same order.
  const auto items = chat_history(fixture.state());
  ASSERT_EQ(items.size(), 6u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].role, "user") << i;
    EXPECT_EQ(items[i].text, "[图片]") << i;
    const auto answered = calls.answer(std::to_string(i));
    ASSERT_TRUE(answered->ok) << answered->value;
    EXPECT_FALSE(answered->value.contains("error_code")) << answered->value;
    EXPECT_EQ(items[3 + i].role, "assistant") << i;
    EXPECT_EQ(items[3 + i].text, answered->value["reply"]) << i;
  }
  EXPECT_EQ(items[3].text, "先回第一张");

  // Turn i sent the i messages before it, as the window stood when it was read, and
  // no reply: every window was read before the first reply was stored.
  const auto requests = fixture.relay.requests_to("/v1/chat");
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto messages = nlohmann::ordered_json::parse(requests[i].body)["messages"];
    ASSERT_EQ(messages.size(), i + 2) << messages.dump();  // the system prompt, i earlier messages, this one
    for (std::size_t k = 1; k <= i; ++k) EXPECT_EQ(messages[k].dump(), R"({"role":"user","content":"[图片]"})");
    EXPECT_EQ(messages.back()["content"][1]["image_url"]["url"], picture(static_cast<int>(i)));
  }
}

// The threads of this process now.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The threads of this process now by name. A thread that ends while it is read is not counted.
std::map<std::string, std::size_t> threads_by_name() {
  std::map<std::string, std::size_t> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) ++names[name];
  }
  return names;
}

// Many messages sent together, as a user typing fast or a page sending in a burst:
// they are stored in the order the calls came, the replies follow in that order, and
// the calls waiting for their turns hold no threads of their own.
TEST(DispatcherChatTurns, MessagesSentTogetherKeepTheirOrderOnAFewThreads) {
  struct Case {
    int messages;
    int rounds;
  };
  // Threads besides the learning ones that the program may have beyond those it had:
  // the newest learning thread, before it has its name. Never one per waiting call.
  constexpr std::size_t extra_threads = 1;
  for (const Case& example : {Case{10, 8}, Case{200, 1}}) {
    SCOPED_TRACE(std::to_string(example.messages) + " messages");
    testing::RelayAppFixture fixture;
    fixture.relay.set_quota(1000, 0);
    {
      // Time limits longer than the test, so that the held reply stays held until released.
      auto relay_state = fixture.state().relay_state.lock();
      ASSERT_TRUE(relay_state.has_value());
      (*relay_state)->http_client = relay::RelayClient(relay::ClientSettings{});
    }
    const std::size_t threads_before = thread_count();
    for (int round = 0; round < example.rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      {
        auto chats = fixture.state().chat_store.lock();
        ASSERT_TRUE(chats.has_value());
        (*chats)->items.clear();
      }
      const std::size_t turns_before = fixture.relay.requests_to("/v1/chat").size();
      const std::size_t extractions_before = fixture.relay.requests_to("/v1/extract").size();
      // The first reply is held, so that every later call comes while it streams.
      fixture.relay.set_fault({{"route", "/v1/chat"},
                               {"kind", "stream"},
                               {"pieces", {"data: {\"delta\":\"先等等\"}\n\n"}},
                               {"ending", "stall"},
                               {"times", 1}});
      const auto text = [](int i) { return "第" + std::to_string(i) + "句话"; };
      std::vector<std::string> sent;
      for (int i = 0; i < example.messages; ++i) sent.push_back(text(i));

      std::size_t most_threads = 0;
      std::map<std::string, std::size_t> at_most;  // the threads by name when there were most
      const auto count_threads = [&] {
        auto names = threads_by_name();
        names.erase(chat::learning_thread_name);
        std::size_t count = 0;
        for (const auto& entry : names) count += entry.second;
        if (count > most_threads) {
          most_threads = count;
          at_most = std::move(names);
        }
      };
      const auto named = [&] {
        std::string text;
        for (const auto& [name, threads] : at_most) text += " " + name + "×" + std::to_string(threads);
        return text;
      };
      {
        DispatchedCalls calls(fixture);
        const ReleaseHoldsAtEnd release_at_end{fixture.relay};
        for (int i = 0; i < example.messages; ++i) {
          calls.dispatch(std::to_string(i), "send_chat", {{"message", text(i)}, {"image", nullptr}});
        }
        const auto user_texts = [&] {
          std::vector<std::string> texts;
          for (const auto& item : chat_history(fixture.state())) {
            if (item.role == "user") texts.push_back(item.text);
          }
          return texts;
        };
        ASSERT_TRUE(calls.wait_until("every message stored and the first turn at the relay", [&] {
          return user_texts().size() == sent.size() && fixture.relay.requests_to("/v1/chat").size() > turns_before;
        }));
        EXPECT_EQ(user_texts(), sent) << "stored in another order than sent";
        count_threads();
        EXPECT_LE(most_threads, threads_before + extra_threads) << "threads while the calls wait:" << named();

        fixture.relay.release_holds();
        for (int i = 0; i < example.messages; ++i) {
          ASSERT_TRUE(calls.wait_until("the answer to message " + std::to_string(i), [&] {
            count_threads();
            return calls.answer(std::to_string(i)).has_value();
          }));
        }
        // The replies follow the messages: reply i answers message i.
        for (int i = 0; i < example.messages; ++i) {
          const auto answered = calls.answer(std::to_string(i));
          ASSERT_TRUE(answered->ok) << answered->value;
          ASSERT_FALSE(answered->value.contains("error_code")) << answered->value;
          if (i > 0) {
            EXPECT_NE(answered->value["reply"].get<std::string>().find("「" + text(i) + "」"), std::string::npos)
                << i << ": " << answered->value["reply"];
          }
        }
      }
      EXPECT_LE(most_threads, threads_before + extra_threads) << "threads while the turns ran:" << named();

      // The turns reached the relay one after the other in the order of the messages,
      // and the history holds the replies in that order after the messages.
      const auto requests = fixture.relay.requests_to("/v1/chat");
      ASSERT_EQ(requests.size(), turns_before + sent.size());
      std::vector<std::string> asked;
      for (std::size_t k = turns_before; k < requests.size(); ++k) {
        const auto messages = nlohmann::json::parse(requests[k].body)["messages"];
        asked.push_back(messages.back()["content"].get<std::string>());
      }
      EXPECT_EQ(asked, sent) << "turns in another order than sent";
      const auto items = chat_history(fixture.state());
      std::vector<std::string> replies;
      for (const auto& item : items) {
        if (item.role == "assistant") replies.push_back(item.text);
      }
      ASSERT_EQ(replies.size(), std::min<std::size_t>(sent.size(), store::chat_history_limit));
      for (std::size_t i = 1; i < replies.size(); ++i) {
        const std::string quoted = "「" + text(static_cast<int>(i)) + "」";
        EXPECT_NE(replies[i].find(quoted), std::string::npos) << i << ": " << replies[i];
      }

      // The learning threads of the replies end before the next round, or the program.
      ASSERT_TRUE(testing::wait_until("every reply's learning step to end", [&] {
        return thread_count() <= threads_before &&
               fixture.relay.requests_to("/v1/extract").size() == extractions_before + sent.size();
      }));
    }
  }
}

// A file in a temporary folder that readers block on until the test writes a line
// for each; the test keeps it open for both directions, so no opening ever blocks.
class HeldPipe {
 public:
  explicit HeldPipe(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open the FIFO");
  }
  ~HeldPipe() { ::close(fd_); }
  HeldPipe(const HeldPipe&) = delete;
  HeldPipe& operator=(const HeldPipe&) = delete;

  // A console command that waits for one line.
  std::string reader_command() const { return "read -r line < '" + path_.string() + "'"; }
  void release(int readers) {
    const std::string lines(static_cast<std::size_t>(readers), '\n');
    ASSERT_EQ(::write(fd_, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Approved console commands run on threads of their own: with more of them running
// than there are network workers, a network command still gets a worker.
TEST(DispatcherConsoleCommands, RunningCommandsNeverHoldTheNetworkCommands) {
  testing::RelayAppFixture fixture;
  DispatchedCalls calls(fixture);
  HeldPipe pipe(fixture.app.home / "tmp/hold");  // closed before the calls wait for their answers
  constexpr int commands = 4;                    // as many as there are network workers
  std::vector<std::string> ids;
  for (int i = 0; i < commands; ++i) {
    const auto requested = fixture.app.call(
        "cmd_request", nlohmann::json{{"command", pipe.reader_command()}, {"purpose", "等一行"}}.dump());
    ASSERT_TRUE(requested.ok) << requested.value;
    ids.push_back(requested.value.get<std::string>());
    calls.dispatch(ids.back(), "cmd_decide", {{"id", ids.back()}, {"approved", true}});
  }
  ASSERT_TRUE(calls.wait_until("every command approved and started", [&] {
    auto approvals = fixture.state().approvals.lock();
    return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
      return (*approvals)->at(id).status == state::ApprovalStatus::approved;
    });
  }));

  calls.dispatch("want_more", "want_more", nlohmann::json::object());
  EXPECT_TRUE(calls.wait_for_answer("want_more"));
  for (const auto& id : ids) EXPECT_FALSE(calls.answer(id).has_value()) << id << " ended before its line came";

  pipe.release(commands);
  for (const auto& id : ids) {
    ASSERT_TRUE(calls.wait_for_answer(id));
    const auto decided = calls.answer(id);
    ASSERT_TRUE(decided->ok) << decided->value;
    EXPECT_EQ(decided->value["exit_code"], 0) << decided->value;
  }
  const auto wished = calls.answer("want_more");
  ASSERT_TRUE(wished.has_value());
  EXPECT_TRUE(wished->ok) << wished->value;
  EXPECT_EQ(fixture.relay.requests_to("/v1/want-more").size(), 1u);
}

// Quitting from the tray ends every approved command that is still running, with
// whatever it started in its group, also one that ignores the polite request; their
// calls answer, so no thread stays blocked on them.
TEST(DispatcherConsoleCommands, QuittingEndsTheRunningCommandsAndWhatTheyStarted) {
  testing::RelayAppFixture fixture;
  DispatchedCalls calls(fixture);
  HeldPipe pipe(fixture.app.home / "tmp/hold");
  const auto pid_file = [&](const std::string& name) { return fixture.app.home / "tmp" / (name + ".pid"); };
  const auto shell_pid = [&](const std::string& name) { return "echo $$ > '" + pid_file(name).string() + "'; "; };
  const auto child_pid = [&](const std::string& name) { return "echo $! > '" + pid_file(name).string() + "'; "; };
  std::vector<std::string> commands;
  std::vector<std::string> processes;
  for (const std::string name : {"a", "b", "c"}) {
    commands.push_back(shell_pid(name) + "sleep 1000 & " + child_pid(name + "-child") + "wait");
    processes.insert(processes.end(), {name, name + "-child"});
  }
  commands.push_back(shell_pid("deaf") + "trap '' TERM; while :; do sleep 0.05; done");
  commands.push_back(shell_pid("reader") + pipe.reader_command());
  processes.insert(processes.end(), {"deaf", "reader"});

  std::vector<std::string> ids;
  for (const auto& command : commands) {
    const auto requested =
        fixture.app.call("cmd_request", nlohmann::json{{"command", command}, {"purpose", "一直跑"}}.dump());
    ASSERT_TRUE(requested.ok) << requested.value;
    ids.push_back(requested.value.get<std::string>());
    calls.dispatch(ids.back(), "cmd_decide", {{"id", ids.back()}, {"approved", true}});
  }
  std::map<std::string, pid_t> pids;
  for (const auto& name : processes) {
    ASSERT_TRUE(calls.wait_until("the process id in " + name + ".pid", [&] {
      const std::string text = testing::read_text(pid_file(name));
      return !text.empty() && text.back() == '\n';
    }));
    pids[name] = std::stoi(testing::read_text(pid_file(name)));
  }
  // Whatever happens below, nothing is left running after the test.
  struct EndAtLast {
    ~EndAtLast() {
      for (const auto& [name, pid] : pids) ::kill(pid, SIGKILL);
    }
    std::map<std::string, pid_t>& pids;
  } end_at_last{pids};
  for (const auto& id : ids) EXPECT_FALSE(calls.answer(id).has_value()) << id << " ended before quitting";

  fixture.shell().click_tray_item("quit");
  EXPECT_EQ(fixture.shell().exit_code(), 0);
  fixture.shell().end_loop();

  for (const auto& [name, pid] : pids) {
    EXPECT_FALSE(testing::still_running_after(pid, std::chrono::milliseconds(3000)))
        << "the process in " << name << ".pid still runs after quitting";
  }
  for (const auto& id : ids) {
    ASSERT_TRUE(calls.wait_for_answer(id));
    const auto decided = calls.answer(id);
    ASSERT_TRUE(decided->ok) << decided->value;
    EXPECT_TRUE(decided->value["executed"].get<bool>()) << decided->value;
  }
}

}  // namespace
}  // namespace tidemote::app
