#pragma once
// One program state in-process, logged in to the shared test relay: tests run two
// of them against one account as two computers of the same user. Sync requests
// run through the real debounce with a short delay on threads the device joins.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

#include "support/app_fixture.h"
#include "support/joined_threads.h"
#include "support/test_relay_fixture.h"
#include "sync/sync_requests.h"

namespace tidemote::testing {

class SyncDevice {
 public:
  static constexpr std::chrono::milliseconds quick_debounce{150};

  // Logs in with `token`, which the relay learns here as a session of `email`.
  SyncDevice(TestRelayFixture& relay, const std::string& token, const std::string& email = "whale@example.com") {
    relay.add_session(token, email);
    app.variables["TIDEMOTE_RELAY_URL"] = relay.base_url();
    if (auto started = app.start(); !started) throw std::runtime_error("setup failed: " + started.error());
    {
      auto relay_state = state().relay_state.lock();
      if (!relay_state) throw std::runtime_error("relay lock failed");
      (*relay_state)->relay_config.session_token = token;
      // The standard time limits: no sync test holds an answer on purpose.
      (*relay_state)->http_client = relay_client();
    }
    state().hooks.request_sync = [this](platform::Shell& shell) {
      sync::request_sync(state(), shell, sync::SyncRequestTiming{debounce, sync_threads.starter()});
    };
    state().hooks.handle_session_expired = [this](platform::Shell&, const std::optional<std::string>&) {
      ++session_expiries;
    };
  }

  state::AppState& state() { return app.state(); }
  platform::HeadlessShell& shell() { return *app.shell; }
  platform::CallAnswer call(const std::string& name, const std::string& args = "{}") { return app.call(name, args); }

  AppFixture app;
  std::chrono::milliseconds debounce = quick_debounce;
  std::atomic<int> session_expiries{0};
  // Last, so that its threads are joined before anything they use goes away.
  JoinedThreads sync_threads;
};

// The cloud state the relay keeps for `email`: {"revision", "updated_at", "state"}.
inline nlohmann::json cloud_of(TestRelayFixture& relay, const std::string& email = "whale@example.com") {
  httplib::Client client("127.0.0.1", relay.relay().port());
  const auto result = client.Get("/control/cloud?email=" + email);
  if (!result || result->status != 200) throw std::runtime_error("reading the cloud state failed");
  return nlohmann::json::parse(result->body);
}

// What "another device" stored: the relay's state for `email` at `revision`.
inline void set_cloud(TestRelayFixture& relay, uint64_t revision, const nlohmann::json& state,
                      const std::string& email = "whale@example.com") {
  httplib::Client client("127.0.0.1", relay.relay().port());
  const nlohmann::json body = {{"email", email}, {"revision", revision}, {"state", state}};
  const auto result = client.Post("/control/cloud", body.dump(), "application/json");
  if (!result || result->status != 200) throw std::runtime_error("setting the cloud state failed");
}

}  // namespace tidemote::testing
