#include "app/feature_wiring.h"

#include "activity/activity_sampler.h"
#include "app/application.h"
#include "platform/os.h"
#include "state/app_state.h"
#include "sync/sync_requests.h"

namespace tidemote::app {

void wire_application(Application& application) {
  application.start_activity_sampler = [](Application& app, platform::Shell& shell) {
    activity::start_activity_sampler(app, shell);
  };
}

void wire_state(state::AppState& state, Application& application) {
  const ProgramEnvironment& environment = application.environment();
  state.hooks.apply_autostart = [&environment](bool enabled) {
    return platform::set_autostart(environment.environment, environment.executable, enabled);
  };
  state.hooks.request_sync = [&state](platform::Shell& shell) { sync::request_sync(state, shell); };
}

std::vector<std::string_view> empty_slots(const Application& application, const state::AppState& state) {
  std::vector<std::string_view> empty;
  const auto check = [&](bool filled, std::string_view name) {
    if (!filled) empty.push_back(name);
  };
  check(static_cast<bool>(application.manual_greeting), "manual_greeting");
  check(static_cast<bool>(application.start_activity_sampler), "start_activity_sampler");
  check(static_cast<bool>(application.start_usage_ping), "start_usage_ping");
  check(static_cast<bool>(application.start_greeting_scheduler), "start_greeting_scheduler");
  check(static_cast<bool>(application.start_account_check), "start_account_check");
  check(static_cast<bool>(application.run_greeting_decision), "run_greeting_decision");
  check(static_cast<bool>(state.hooks.request_sync), "request_sync");
  check(static_cast<bool>(state.hooks.handle_session_expired), "handle_session_expired");
  check(static_cast<bool>(state.hooks.apply_autostart), "apply_autostart");
  return empty;
}

}  // namespace tidemote::app
