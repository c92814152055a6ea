#include "app/setup.h"

#include "app/app_folders.h"
#include "app/application.h"
#include "app/feature_wiring.h"
#include "app/tray_menu.h"
#include "base/audit_log.h"
#include "base/unicode_text.h"
#include "relay/bearer_policy.h"
#include "relay/proxy_settings.h"
#include "relay/relay_request.h"
#include "state/app_state.h"
#include "state/names.h"
#include "store/chat_history.h"
#include "store/greeting_state_file.h"
#include "store/memory_store.h"
#include "store/relay_config.h"
#include "store/settings.h"
#include "windows/window_commands.h"
#include "workspace/workspace_folder.h"

namespace tidemote::app {
namespace {

void start(const std::function<void(Application&, platform::Shell&)>& part, Application& application,
           platform::Shell& shell) {
  if (part) part(application, shell);
}

bool has_session_token(const store::RelayConfig& config) {
  return config.session_token && !base::trim(*config.session_token).empty();
}

}  // namespace

platform::Status setup_app(Application& application, platform::Shell& shell) {
  const ProgramEnvironment& environment = application.environment();
  const base::Clock& clock = application.clock();
  std::ostream& error_output = application.error_output();

  // 1–2. Folders and the paths built from them.
  const AppFolders folders = resolve_app_folders(environment.environment, error_output);
  const auto settings_path = folders.config / "settings.json";
  const auto greeting_state_path = folders.local_data / "greeting-state.json";
  const auto audit_log_path = folders.data / "audit.log";

  // 3. Settings; a damaged file is moved aside before anything is written over it.
  store::SettingsAtStart loaded = store::open_settings_at_start(settings_path, clock, error_output);
  store::Settings settings = std::move(loaded.settings);
  const store::Settings settings_at_start = settings;

  // 4. Greeting state; a file that cannot be used is moved aside like a damaged settings.json.
  store::GreetingState greeting = store::open_greeting_state_at_start(greeting_state_path, clock, error_output);

  // 5. Workspace folder, saved back at every start.
  settings.workspace_root = workspace::settle_workspace_root(settings.workspace_root, environment.environment);
  if (loaded.may_write_back) (void)store::save_settings_file(settings, settings_path);

  // 6–7. Relay configuration, with the TIDEMOTE_RELAY_URL override.
  std::string key_notice;
  auto relay_config = store::load_relay_config({folders.data, folders.config}, environment.environment,
                                               environment.random, &key_notice);
  if (!relay_config) {
    // No device id without random bytes: the random source's own text says why.
    if (relay_config.error().cause == store::RelayConfigLoadError::Cause::random_source) {
      return std::unexpected(relay_config.error().message);
    }
    return std::unexpected("加载中继配置失败: " + relay_config.error().message);
  }
  const std::string effective_relay_url = relay_config->relay_url;
  const bool is_mock_relay = store::is_mock_relay_url(effective_relay_url);
  // A login token never travels in clear text to another host; say once why chat and
  // sync cannot work with such an address.
  if (!relay::may_carry_bearer_token(relay::relay_url(effective_relay_url, "/"))) {
    error_output << "[tidemote] relay address " << effective_relay_url
                 << " is not https: the login token is never sent there in clear text, so chat and sync "
                    "need an https address\n";
  }

  // 8–9. The relay client, behind the proxy of the environment, and the statistics flag.
  relay::ClientSettings client_settings;
  client_settings.proxy = relay::proxy_settings_from_environment(environment.environment);
  state::RelayState relay_state{
      *relay_config, relay::RelayClient(std::move(client_settings)),
      settings_at_start.age_confirmed && settings_at_start.is_adult && settings_at_start.stats_opt_in};

  // 10. Memories.
  auto memories = store::load_memory_file(store::memory_file_path(folders.data));
  if (!memories) return std::unexpected("打开记忆文件失败: " + memories.error());

  // 11. Chat history; a damaged file is moved aside and an empty history used.
  auto chats = store::open_chat_history_at_start(store::chat_history_path(folders.data), clock, error_output);
  if (!chats) return std::unexpected("空聊天记录库也打不开: " + chats.error());

  // 12–13. The state.
  const bool logged_in = has_session_token(*relay_config);
  auto state = std::make_unique<AppState>(clock, std::move(relay_state), std::move(*memories), std::move(*chats),
                                          settings, std::move(greeting),
                                          state::initial_sync_status(logged_in, relay_config->sync_revision));
  state->effective_relay_url = effective_relay_url;
  state->audit_log_path = audit_log_path;
  state->settings_path = settings_path;
  state->greeting_state_path = greeting_state_path;
  state->data_dir = folders.data;
  state->config_dir = folders.config;
  state->is_mock_relay = is_mock_relay;
  wire_state(*state, application);
  const std::string memory_path = store::memory_file_path(folders.data).string();
  const std::string chat_path = store::chat_history_path(folders.data).string();
  application.manage_state(std::move(state));
  AppState& managed = *application.state();

  // 14. Activity sampler.
  if (environment.start_background_threads) start(application.start_activity_sampler, application, shell);

  // 15. Pet window size, and the whole pet on the screen.
  windows::place_pet_window_at_start(shell, &managed);

  // 16. Start-up audit lines.
  const auto workspace = workspace::workspace_root(managed, environment.environment);
  managed.audit(state::audit_tag::start, "工作区=" + workspace.string());
  const std::string data_dir_line =
      "数据目录=" + folders.data.string() + " 聊天记录=" + chat_path + " 记忆=" + memory_path;
  managed.audit(state::audit_tag::data_dir, data_dir_line);
  if (!key_notice.empty()) {
    error_output << "[tidemote] " << key_notice << '\n';
    managed.audit(state::audit_tag::secret_key_renewed, key_notice);
  }
  std::string stored_workspace;
  if (auto current = managed.user_settings.lock()) stored_workspace = (*current)->workspace_root;
  if (!base::trim(stored_workspace).empty()) {
    (void)base::append_log_line(std::filesystem::path(stored_workspace) / "tidemote-data-dir.log", "DATA_DIR",
                                data_dir_line, clock);
  }

  // 17. Usage ping, when the user allowed statistics and is logged in.
  if (environment.start_background_threads) start(application.start_usage_ping, application, shell);

  // 18. Start with the desktop session, on or off at every start.
  bool autostart = true;
  if (auto current = managed.user_settings.lock()) autostart = (*current)->autostart;
  if (auto switched = platform::set_autostart(environment.environment, environment.executable, autostart); !switched) {
    error_output << "[tidemote] autostart " << (autostart ? "enable" : "disable") << " failed: " << switched.error()
                 << '\n';
  }

  // 19. Tray.
  if (auto tray = shell.build_tray(tray_menu(application, shell)); !tray) return tray;

  // 20. Greeting scheduler and account check.
  if (environment.start_background_threads) {
    start(application.start_greeting_scheduler, application, shell);
    start(application.start_account_check, application, shell);
  }

  // 21. First run: one greeting decision, then the settings window.
  if (!settings_at_start.first_run_done) {
    start(application.run_greeting_decision, application, shell);
    (void)windows::show_settings_window(shell, &managed);
  }
  return {};
}

}  // namespace tidemote::app
