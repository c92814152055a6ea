/*
 * Fills the function slots of the application and the state with lambdas that call the activity,
 * account, greeting, sync and platform code. Most application slots get what they need as
 * arguments, while the state's hooks capture the state or the environment by reference and depend
 * on those staying in place. A separate check lists the slots that hold no callable.
 */
#include "app/feature_wiring.h"

#include "account/account_session.h"
#include "account/account_threads.h"
#include "activity/activity_sampler.h"
#include "app/application.h"
#include "greetings/greeting_scheduler.h"
#include "greetings/greeting_tick.h"
#include "platform/os.h"
#include "state/app_state.h"
#include "sync/sync_requests.h"
#include "sync/sync_run.h"

namespace tidemote::app {

// Only stores the callables; nothing starts here. Setup later calls the start slots and skips
// those that are empty.
void wire_application(Application& application) {
  application.start_activity_sampler = [](Application& app, platform::Shell& shell) {
    activity::start_activity_sampler(app, shell);
  };
  // Account: the usage ping and the account check.
  application.start_usage_ping = [](Application& app, platform::Shell&) {
    account::start_usage_ping(app, account::detached_account_threads());
  };
  application.start_account_check = [](Application& app, platform::Shell& shell) {
    account::start_account_check(app, shell, account::detached_account_threads());
  };
  // Greetings: the tray's greeting on demand, the scheduler and the first-run decision.
  application.manual_greeting = [&application](platform::Shell& shell) {
    // The state is looked up at each call, not captured, so the slot can be filled before the
    // state exists; without a state the greeting does nothing.
    if (AppState* state = application.state()) greetings::greet_on_demand(*state, shell);
  };
  application.start_greeting_scheduler = [](Application& app, platform::Shell& shell) {
    greetings::start_greeting_scheduler(app, shell);
  };
  application.run_greeting_decision = [](Application& app, platform::Shell& shell) {
    // Runs on the caller's thread: on a first run, setup gets control back from this decision
    // before it shows the settings window.
    if (AppState* state = app.state()) greetings::greeting_tick(*state, shell, app.error_output());
  };
}

// The hooks live inside the state and capture its address, so the state must not be moved or
// copied once wired. Setup calls this on the heap object and then passes on only the owning
// pointer, which leaves the address unchanged.
void wire_state(state::AppState& state, Application& application) {
  // Account: an expired session ends through one reaction everywhere.
  state.hooks.handle_session_expired = [&state](platform::Shell& shell, const std::optional<std::string>& token_sent) {
    account::handle_session_expired(state, shell, token_sent);
  };
  const ProgramEnvironment& environment = application.environment();
  // Makes the same platform call as setup does at every start, with the same environment and
  // executable. The environment is held by reference and must stay valid as long as the hook can
  // be called.
  state.hooks.apply_autostart = [&environment](bool enabled) {
    return platform::set_autostart(environment.environment, environment.executable, enabled);
  };
  state.hooks.request_sync = [&state](platform::Shell& shell) { sync::request_sync(state, shell); };
  // Its outcome shows in the sync status; the caller goes on either way.
  state.hooks.sync_with_pull = [&state](platform::Shell& shell) { (void)sync::run_sync(state, shell, true); };
}

// The names come in the order of the checks: with only request_sync and manual_greeting unfilled,
// the result is manual_greeting, request_sync. A new slot needs its own check here, or its absence
// goes unreported.
std::vector<std::string_view> empty_slots(const Application& application, const state::AppState& state) {
  std::vector<std::string_view> empty;
  // The names are string literals, so the views collected here stay valid after the return.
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
  check(static_cast<bool>(state.hooks.sync_with_pull), "sync_with_pull");
  check(static_cast<bool>(state.hooks.handle_session_expired), "handle_session_expired");
  check(static_cast<bool>(state.hooks.apply_autostart), "apply_autostart");
  return empty;
}

}  // namespace tidemote::app
