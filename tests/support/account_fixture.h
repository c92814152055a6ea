#pragma once
// The program in-process against the local test relay, with the account feature
// wired as shipped; logins wait for the relay's control interface to confirm them.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

#include "account/login_link.h"
#include "state/app_state.h"
#include "state/session_end.h"
#include "store/relay_config.h"
#include "support/app_fixture.h"
#include "support/joined_threads.h"
#include "support/test_relay_fixture.h"

namespace tidemote::testing {

inline test_relay::TestRelayOptions confirm_by_control() {
  test_relay::TestRelayOptions options = quick_relay_options();
  options.login_confirm_delay.reset();
  return options;
}

class AccountFixture {
 public:
  explicit AccountFixture(const std::string& relay_url = "") : relay(confirm_by_control()) {
    app.variables["TIDEMOTE_RELAY_URL"] = relay_url.empty() ? relay.base_url() : relay_url;
    if (auto started = app.start(); !started) throw std::runtime_error("setup failed: " + started.error());
    auto relay_state = state().relay_state.lock();
    if (!relay_state) throw std::runtime_error("relay lock failed");
    // The standard time limits: no test of this fixture holds an answer on purpose.
    (*relay_state)->http_client = relay_client();
    // Sync is another feature: count its requests instead of running it, noting how
    // many "auth-changed" events had gone out when a pulling sync was asked for.
    state().hooks.request_sync = [this](platform::Shell&) { ++sync_requests; };
    state().hooks.sync_with_pull = [this](platform::Shell&) {
      auth_changes_before_pull = static_cast<int>(shell().events_named("auth-changed").size());
      ++pulled_syncs;
    };
  }

  state::AppState& state() { return app.state(); }
  platform::HeadlessShell& shell() { return *app.shell; }

  // Stores a session that the relay knows.
  void log_in(const std::string& token, const std::string& email = "whale@example.com") {
    relay.add_session(token, email);
    auto relay_state = state().relay_state.lock();
    (*relay_state)->relay_config.session_token = token;
    (*relay_state)->relay_config.account_email = email;
  }

  // Logs in as a user does: a link asked for, confirmed at the relay, then polled.
  state::CommandResult log_in_by_link(const std::string& email) {
    const auto ticket = account::auth_request_link(state(), email, std::nullopt);
    if (!ticket) return ticket;
    const std::string request_id = (*ticket)["request_id"].get<std::string>();
    relay.confirm_login(request_id);
    return account::auth_poll(state(), shell(), request_id, (*ticket)["poll_token"].get<std::string>(),
                              threads.starter());
  }

  store::RelayConfig relay_config() {
    auto relay_state = state().relay_state.lock();
    return (*relay_state)->relay_config;
  }

  // config.json as the next start reads it.
  store::RelayConfig saved_relay_config() {
    auto loaded = store::load_relay_config(
        {app.data_dir(), app.config_dir()}, [](const std::string&) { return std::nullopt; },
        [](std::span<unsigned char>) -> platform::Status { return {}; });
    if (!loaded) throw std::runtime_error("config.json unreadable: " + loaded.error().message);
    return *loaded;
  }

  void allow_statistics(bool allowed) {
    auto settings = state().user_settings.lock();
    (*settings)->age_confirmed = allowed;
    (*settings)->is_adult = allowed;
    (*settings)->stats_opt_in = allowed;
  }

  TestRelayFixture relay;
  AppFixture app;
  std::atomic<int> sync_requests{0};
  std::atomic<int> pulled_syncs{0};
  std::atomic<int> auth_changes_before_pull{-1};
  // Last, so that its threads end before anything they use goes away.
  JoinedThreads threads;
};

}  // namespace tidemote::testing
