#pragma once
// The whole program in-process (headless shell, temporary home, fixed clock) pointed
// at the local test relay, logged in, with the standard relay time limits (a test whose
// relay holds an answer on purpose asks for a quick one). Learning threads started
// through `learning_threads` are joined before the program goes away.
#include <atomic>
#include <stdexcept>
#include <string>

#include "support/app_fixture.h"
#include "support/joined_threads.h"
#include "support/test_relay_fixture.h"

namespace tidemote::testing {

class RelayAppFixture {
 public:
  static constexpr const char* session_token = "session-token-1";

  RelayAppFixture() {
    relay.add_session(session_token, "whale@example.com");
    app.variables["TIDEMOTE_RELAY_URL"] = relay.base_url();
    if (auto started = app.start(); !started) throw std::runtime_error("setup failed: " + started.error());
    auto relay_state = state().relay_state.lock();
    if (!relay_state) throw std::runtime_error("relay lock failed");
    (*relay_state)->relay_config.session_token = session_token;
    (*relay_state)->http_client = relay_client();
    // Count the requests of the other subsystems instead of running them.
    state().hooks.request_sync = [this](platform::Shell&) { ++sync_requests; };
    state().hooks.handle_session_expired = [this](platform::Shell&, const std::optional<std::string>&) {
      ++session_expiries;
    };
  }

  // The time limits for the calls from now on: a quick one for what the relay holds on
  // purpose, the standard ones for the rest.
  void set_time_limits_for(HeldByRelay held) {
    auto relay_state = state().relay_state.lock();
    if (!relay_state) throw std::runtime_error("relay lock failed");
    (*relay_state)->http_client = relay_client(held);
  }

  state::AppState& state() { return app.state(); }
  platform::HeadlessShell& shell() { return *app.shell; }

  TestRelayFixture relay;
  AppFixture app;
  std::atomic<int> sync_requests{0};
  std::atomic<int> session_expiries{0};
  // Last, so that its threads are joined before anything they use goes away.
  JoinedThreads learning_threads;
};

}  // namespace tidemote::testing
