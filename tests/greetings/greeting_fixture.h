#pragma once
// The whole program with a fixed local clock (UTC+8) for greeting tests; started
// after the first run, so setup makes no decision of its own, with the pet page
// listening for greetings.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "greeting_clock.h"
#include "support/app_fixture.h"

namespace tidemote::testing {

inline constexpr long greeting_test_offset = 8 * 3600;

class GreetingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(fixture.config_dir() / "settings.json", R"({"first_run_done": true})");
    ASSERT_TRUE(fixture.start().has_value()) << fixture.errors.str();
    ASSERT_TRUE(fixture.shell->call("plugin:event|listen", greet_listener).ok);
    fixture.shell->clear_events();
  }

  static constexpr const char* greet_listener = R"({"event": "greet", "handler": 1})";

  void at(const std::string& local_text) { fixture.clock->set(instant_at(local_text, greeting_test_offset)); }
  store::GreetingState greeting() { return **fixture.state().greeting_state.lock(); }
  void set_greeting(const store::GreetingState& state) { **fixture.state().greeting_state.lock() = state; }
  void change_settings(const std::function<void(store::Settings&)>& change) {
    change(**fixture.state().user_settings.lock());
  }
  std::string audit() { return read_text(fixture.data_dir() / "audit.log"); }
  std::filesystem::path state_file() { return fixture.state().greeting_state_path; }

  // Marks a lock as failed, as a holder that left by an exception does.
  template <typename Guarded>
  static void poison(Guarded& guarded) {
    try {
      auto held = guarded.lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }

  AppFixture fixture;
};

}  // namespace tidemote::testing
