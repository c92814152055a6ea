#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "app/command_workers.h"
#include "app/dispatcher.h"
#include "support/app_fixture.h"
#include "support/bounded_wait.h"
#include "support/relay_app_fixture.h"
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

// Chat turns queued behind a reply that does not come wait on a thread of their own:
// the workers stay free for the other network commands (login polling, sync, more
// quota), and the turns still answer in the order they were sent.
TEST(DispatcherChatTurns, QueuedTurnsLeaveTheWorkersFree) {
  testing::RelayAppFixture fixture;
  {
    // Time limits longer than the test, so that a held reply stays held until the relay stops.
    auto relay_state = fixture.state().relay_state.lock();
    ASSERT_TRUE(relay_state.has_value());
    (*relay_state)->http_client = relay::RelayClient(relay::ClientSettings{});
  }
  fixture.relay.set_fault({{"route", "/v1/chat"}, {"kind", "hang"}});
  // Loop tasks run meanwhile, as the real loop would run them.
  const auto wait_until = [&](const char* what, auto condition) {
    return testing::wait_until(what, [&] {
      fixture.shell().run_pending();
      return condition();
    });
  };

  std::mutex answered_mutex;
  std::vector<std::string> answered;
  constexpr int turns = 6;
  for (int i = 0; i < turns; ++i) {
    platform::Invocation invocation;
    invocation.name = "send_chat";
    invocation.args_json = R"({"message": "第)" + std::to_string(i) + R"(句"})";
    invocation.window_label = "main";
    invocation.respond = [&, i](bool ok, platform::Json value) {
      std::lock_guard lock(answered_mutex);
      answered.push_back(std::to_string(i) + (ok ? " " : " failed: ") + value.dump());
    };
    ASSERT_TRUE(dispatch_command(*fixture.app.application, fixture.shell(), invocation));
  }
  ASSERT_TRUE(
      wait_until("the first turn at the relay", [&] { return !fixture.relay.requests_to("/v1/chat").empty(); }));

  // Another network command meanwhile gets a worker at once.
  std::promise<void> ran;
  auto ran_future = ran.get_future();
  fixture.app.application->workers().submit([&ran] { ran.set_value(); });
  EXPECT_TRUE(wait_until("a network command behind the held chat turns",
                         [&] { return ran_future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(fixture.relay.requests_to("/v1/chat").size(), 1u) << "turns overlapped at the relay";

  // The relay goes away: the held turn and the queued ones answer, in order.
  fixture.relay.relay().stop();
  ASSERT_TRUE(wait_until("every chat turn to answer", [&] {
    std::lock_guard lock(answered_mutex);
    return answered.size() == turns;
  }));
  for (int i = 0; i < turns; ++i) {
    EXPECT_EQ(answered[i].rfind(std::to_string(i) + " {\"reply\":", 0), 0u) << answered[i];
  }
}

}  // namespace
}  // namespace tidemote::app
