#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app_folders.h"
#include "base/json_value.h"
#include "relay/proxy_settings.h"
#include "state/relay_state.h"
#include "support/app_fixture.h"

namespace tidemote::app {
namespace {

using testing::AppFixture;
using testing::read_text;
using testing::write_text;

nlohmann::json read_json(const std::filesystem::path& path) { return nlohmann::json::parse(read_text(path)); }

TEST(Setup, FirstStartOnACleanMachine) {
  AppFixture fixture;
  ASSERT_TRUE(fixture.start().has_value()) << fixture.errors.str();

  // settings.json holds the defaults with the settled, created workspace folder.
  const auto workspace = fixture.home / "home/Documents/潮粒工作区";
  EXPECT_TRUE(std::filesystem::is_directory(workspace));
  const auto settings = read_json(fixture.config_dir() / "settings.json");
  EXPECT_EQ(settings["workspace_root"], std::filesystem::canonical(workspace).string());
  EXPECT_EQ(settings["nickname"], "主人");

  // config.json with a fresh version-4 device id; memories and chats not yet written.
  const auto config = read_json(fixture.data_dir() / "tidemote/config.json");
  const std::string device_id = config["device_id"];
  ASSERT_EQ(device_id.size(), 36u);
  EXPECT_EQ(device_id[14], '4');
  EXPECT_FALSE(std::filesystem::exists(fixture.data_dir() / "tidemote/memory.json"));
  EXPECT_FALSE(std::filesystem::exists(fixture.data_dir() / "tidemote/chat_history.json"));

  // Audit lines, in order, and the DATA_DIR line in the workspace too.
  const std::string audit = read_text(fixture.data_dir() / "audit.log");
  const std::string data_line = "数据目录=" + fixture.data_dir().string() +
                                " 聊天记录=" + (fixture.data_dir() / "tidemote/chat_history.json").string() +
                                " 记忆=" + (fixture.data_dir() / "tidemote/memory.json").string();
  EXPECT_EQ(audit, "2026-01-02T03:04:05Z [START] 工作区=" + std::filesystem::canonical(workspace).string() + "\n" +
                       "2026-01-02T03:04:05Z [DATA_DIR] " + data_line + "\n" +
                       // The first run's own greeting decision: the first hello.
                       "2026-01-02T03:04:05Z [TICK] now=2026-01-02T11:04:05 decision=Yes(first_hello) count=0 "
                       "last_greet_at=- backed_off_until=- dnd_until=- moments_done=0 moment_date=2026-01-02\n");
  // Decided before the pet page listens: kept for it, and given once it listens.
  EXPECT_TRUE(fixture.shell->events_named("greet").empty());
  ASSERT_TRUE(fixture.shell->call("plugin:event|listen", R"({"event": "greet", "handler": 1})").ok);
  const auto greets = fixture.shell->events_named("greet");
  ASSERT_EQ(greets.size(), 1u);
  EXPECT_EQ(greets[0].payload["kind"], "first_hello");
  EXPECT_EQ(read_json(fixture.state().greeting_state_path)["count_today"], 1);
  EXPECT_EQ(read_text(std::filesystem::canonical(workspace) / "tidemote-data-dir.log"),
            "2026-01-02T03:04:05Z [DATA_DIR] " + data_line + "\n");

  // Autostart on by default; tray with its four items; settings shown on the first run.
  EXPECT_TRUE(std::filesystem::exists(fixture.home / "home/.config/autostart/tidemote.desktop"));
  const auto tray = fixture.shell->tray();
  ASSERT_TRUE(tray.has_value());
  ASSERT_EQ(tray->items.size(), 4u);
  EXPECT_EQ(tray->items[0].id, "open-chat");
  EXPECT_EQ(tray->items[0].text, "打开聊天");
  EXPECT_EQ(tray->items[1].text, "打个招呼");
  EXPECT_EQ(tray->items[2].text, "设置");
  EXPECT_EQ(tray->items[3].text, "退出");
  EXPECT_EQ(tray->tooltip, "潮粒");
  EXPECT_TRUE(tray->menu_on_left_click);
  EXPECT_TRUE(fixture.shell->window("settings")->snapshot().visible);
  EXPECT_TRUE(fixture.shell->window("settings")->snapshot().focused);
  EXPECT_EQ(fixture.shell->window("main")->snapshot().logical_width, 216);
  EXPECT_EQ(fixture.errors.str(), "");

  // The state is in place with the mock flag off and nobody logged in.
  EXPECT_FALSE(fixture.state().is_mock_relay);
  EXPECT_EQ(fixture.state().sync_status.lock().value()->state, "not_logged_in");
}

TEST(Setup, LaterStartKeepsDeviceIdAndDoesNotShowSettings) {
  AppFixture fixture;
  write_text(fixture.config_dir() / "settings.json",
             R"({"first_run_done": true, "autostart": false, "pet_size": 280, "workspace_root": "relative/ws"})");
  ASSERT_TRUE(fixture.start().has_value());
  const std::string first_device = read_json(fixture.data_dir() / "tidemote/config.json")["device_id"];
  EXPECT_FALSE(fixture.shell->window("settings")->snapshot().visible);
  // No greeting decision of setup's own (the scheduler makes the first one).
  EXPECT_TRUE(fixture.shell->events_named("greet").empty());
  EXPECT_FALSE(std::filesystem::exists(fixture.state().greeting_state_path));
  EXPECT_EQ(fixture.shell->window("main")->snapshot().logical_width, 296);
  EXPECT_FALSE(std::filesystem::exists(fixture.home / "home/.config/autostart/tidemote.desktop"));
  // A relative workspace folder is replaced by the default and saved.
  EXPECT_EQ(read_json(fixture.config_dir() / "settings.json")["workspace_root"],
            std::filesystem::canonical(fixture.home / "home/Documents/潮粒工作区").string());

  AppFixture again;
  again.variables = fixture.variables;
  ASSERT_TRUE(again.start().has_value());
  EXPECT_EQ(read_json(fixture.data_dir() / "tidemote/config.json")["device_id"], first_device);
}

// Screens smaller than the one the pet's place was chosen for: the whale starts whole
// inside the work area, pulled in only where it does not fit.
TEST(Setup, PetWindowStartsWholeInsideTheWorkArea) {
  struct Case {
    const char* settings;
    platform::Monitor monitor;
    platform::PhysicalPosition expected;
  };
  const char* const usual = R"({"first_run_done": true})";
  const Case cases[] = {
      {usual, {{0, 0}, {1920, 1080}, 1.0, std::nullopt, {0, 0}, {1920, 1080}}, {1200, 700}},  // fits: kept
      {usual, {{0, 0}, {1280, 900}, 1.0, std::nullopt, {0, 0}, {1280, 900}}, {1064, 684}},
      // A panel along the bottom: the whale stays above it.
      {usual, {{0, 0}, {1366, 768}, 1.0, std::nullopt, {0, 0}, {1366, 740}}, {1150, 524}},
      // A larger whale at scale 2: 296 × 2 physical pixels.
      {R"({"first_run_done": true, "pet_size": 280})",
       {{0, 0}, {1600, 1200}, 2.0, std::nullopt, {0, 0}, {1600, 1200}},
       {1008, 608}},
  };
  for (const Case& c : cases) {
    AppFixture fixture;
    write_text(fixture.config_dir() / "settings.json", c.settings);
    fixture.monitor = c.monitor;
    ASSERT_TRUE(fixture.start().has_value()) << fixture.errors.str();
    EXPECT_EQ(fixture.shell->window("main")->snapshot().outer_position, c.expected) << c.monitor.size.width;
  }
}

TEST(Setup, DamagedChatHistoryIsMovedAsideAndAnEmptyOneUsed) {
  AppFixture fixture;
  write_text(fixture.data_dir() / "tidemote/chat_history.json", "garbage{");
  ASSERT_TRUE(fixture.start().has_value());
  // Local time of the fixed clock (UTC+8): 2026-01-02 11:04:05.
  const auto backup = fixture.data_dir() / "tidemote/chat_history.json.corrupt-20260102110405";
  EXPECT_EQ(read_text(backup), "garbage{");
  EXPECT_FALSE(std::filesystem::exists(fixture.data_dir() / "tidemote/chat_history.json"));
  EXPECT_NE(fixture.errors.str().find("[tidemote] 打开聊天记录失败 ("), std::string::npos) << fixture.errors.str();
  EXPECT_NE(fixture.errors.str().find("已备份到 " + backup.string() + "，用空库启动"), std::string::npos);
  EXPECT_TRUE(fixture.state().chat_store.lock().value()->items.empty());
}

// A greeting state that is a link to a FIFO is moved aside at start, and the first
// greeting's save writes a fresh file instead of replacing the FIFO.
TEST(Setup, AGreetingStateThatIsNoFileIsMovedAsideNotWrittenThrough) {
  AppFixture fixture;
  const auto path = fixture.data_dir() / "greeting-state.json";
  const auto pipe = fixture.home / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::create_symlink(pipe, path);
  ASSERT_TRUE(fixture.start().has_value()) << fixture.errors.str();
  ASSERT_EQ(fixture.state().greeting_state_path, path);
  const auto backup = fixture.data_dir() / "greeting-state.json.corrupt-20260102110405";
  EXPECT_EQ(fixture.errors.str(),
            "[tidemote] 读取问候状态失败 (not a regular file)，已备份到 " + backup.string() + "，用默认状态启动\n");
  EXPECT_TRUE(std::filesystem::is_symlink(backup));
  struct stat info {};
  ASSERT_EQ(::lstat(pipe.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO is still there";
  // The first run's greeting was saved into a fresh file.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
  EXPECT_EQ(read_json(path)["count_today"], 1);
}

// A refused key file is replaced at start, and the user hears of it once: one
// standard-error line and one audit.log line.
TEST(Setup, ARefusedKeyFileIsReplacedAndSaidOnce) {
  AppFixture fixture;
  write_text(fixture.data_dir() / "tidemote/config.json", R"({"device_id":"d"})");
  write_text(fixture.config_dir() / "secret.key", std::string(32, 'k'));
  ASSERT_EQ(::chmod((fixture.config_dir() / "secret.key").c_str(), 0644), 0);
  ASSERT_TRUE(fixture.start().has_value()) << fixture.errors.str();
  const std::string line = "密钥文件被拒绝（key file " + (fixture.config_dir() / "secret.key").string() +
                           " refused: readable or writable by others (mode must be 0600)），已换成新的私有密钥；"
                           "没有要保留的登录";
  EXPECT_EQ(fixture.errors.str(), "[tidemote] " + line + "\n");
  EXPECT_NE(read_text(fixture.data_dir() / "audit.log").find("[SECRET_KEY_RENEWED] " + line + "\n"), std::string::npos);

  AppFixture again;
  again.variables = fixture.variables;
  ASSERT_TRUE(again.start().has_value());
  EXPECT_EQ(again.errors.str(), "");
}

TEST(Setup, StopsOnAMemoryFileOfAnotherVersion) {
  AppFixture fixture;
  write_text(fixture.data_dir() / "tidemote/memory.json", R"({"version": 2, "items": []})");
  const auto started = fixture.start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "打开记忆文件失败: 记忆文件版本不受支持: v2（当前 v1）");
  EXPECT_EQ(fixture.application->state(), nullptr);
}

// A random source that fails stops start-up with its own text, as it stands; an
// unreadable config.json is named as the relay configuration's failure.
TEST(Setup, StopsWhenTheRelayConfigurationCannotBeMade) {
  AppFixture no_entropy;
  no_entropy.random = [](std::span<unsigned char>) -> platform::Status {
    return std::unexpected(std::string("getrandom failed: Function not implemented"));
  };
  auto started = no_entropy.start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "could not retrieve random bytes for uuid: getrandom failed: Function not implemented");
  EXPECT_FALSE(std::filesystem::exists(no_entropy.data_dir() / "tidemote/config.json"));

  AppFixture unreadable;
  std::filesystem::create_directories(unreadable.data_dir() / "tidemote/config.json");
  started = unreadable.start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "加载中继配置失败: 读中继配置失败: Is a directory");
}

TEST(Setup, RelayUrlOverrideFromTheEnvironment) {
  struct Case {
    const char* value;
    const char* effective;
    bool mock;
    const char* error_line;  // standard error at start
  };
  const Case cases[] = {
      {"  http://127.0.0.1:8765//  ", "http://127.0.0.1:8765", true, ""},
      {" \t ", "https://relay.tidemote.norvale.com", false, ""},
      {"http://127.0.0.1:9999/", "http://127.0.0.1:9999", false, ""},
      // Nothing is sent there at start; the line says why chat and sync will not work.
      {"http://relay.example/", "http://relay.example", false,
       "[tidemote] relay address http://relay.example is not https: the login token is never sent there in clear "
       "text, so chat and sync need an https address\n"},
  };
  for (const auto& c : cases) {
    AppFixture fixture;
    fixture.variables["TIDEMOTE_RELAY_URL"] = c.value;
    ASSERT_TRUE(fixture.start().has_value());
    EXPECT_EQ(fixture.state().effective_relay_url, c.effective) << c.value;
    EXPECT_EQ(fixture.state().is_mock_relay, c.mock) << c.value;
    EXPECT_EQ(fixture.errors.str(), c.error_line) << c.value;
    // The file keeps its own value, never the override.
    EXPECT_EQ(read_json(fixture.data_dir() / "tidemote/config.json")["relay_url"],
              "https://relay.tidemote.norvale.com");
  }
}

// The relay client goes through the user's proxy, keeping the user's list of hosts
// reached straight, with this machine added to it.
TEST(Setup, RelayClientTakesTheProxyOfTheEnvironment) {
  AppFixture fixture;
  fixture.variables["https_proxy"] = "http://proxy.example:3128";
  fixture.variables["no_proxy"] = "intranet.example";
  ASSERT_TRUE(fixture.start().has_value()) << fixture.errors.str();
  auto relay_state = fixture.state().relay_state.lock();
  ASSERT_TRUE(relay_state);
  const relay::ProxySettings& proxy = (*relay_state)->http_client.settings().proxy;
  EXPECT_EQ(proxy.https_proxy, "http://proxy.example:3128");
  EXPECT_EQ(proxy.http_proxy, "");
  EXPECT_EQ(proxy.no_proxy, "intranet.example,localhost,127.0.0.0/8,::1");
}

TEST(Setup, TemporaryFallbackFolderIsPrivateToTheUser) {
  testing::TempFolder temporary;
  const platform::Environment environment = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "TMPDIR") return temporary.path().string();
    return std::nullopt;
  };
  const auto expected = temporary / ("tidemote-" + std::to_string(::getuid()));
  EXPECT_EQ(private_temporary_folder(environment), expected);
  EXPECT_EQ(std::filesystem::status(expected).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(private_temporary_folder(environment), expected);  // ours: used again

  // A folder others can enter (as if planted by someone) is not used.
  std::filesystem::permissions(expected, std::filesystem::perms::all);
  const auto replacement = private_temporary_folder(environment);
  EXPECT_NE(replacement, expected);
  EXPECT_EQ(std::filesystem::status(replacement).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace tidemote::app
