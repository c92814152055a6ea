#include "app/application.h"

#include <chrono>
#include <iostream>

#include "app/command_threads.h"
#include "app/command_workers.h"
#include "app/dispatcher.h"
#include "app/feature_wiring.h"
#include "app/setup.h"
#include "state/app_state.h"
#include "state/names.h"
#include "windows/window_commands.h"

namespace tidemote::app {

namespace {
// Enough for the network commands to overlap a little; they mostly wait. Chat turns
// (on the turn worker) and console commands (on threads of their own) never take one
// of these.
constexpr std::size_t command_worker_count = 4;
// On quitting, how long running console commands may take to end when asked, and then
// when killed; quitting waits no longer than both together.
constexpr std::chrono::milliseconds commands_asked_to_end_within{1000};
constexpr std::chrono::milliseconds commands_forced_to_end_within{1000};
}  // namespace

Application::Application(ProgramEnvironment environment)
    : environment_(std::move(environment)),
      workers_(std::make_unique<CommandWorkers>(command_worker_count)),
      command_threads_(std::make_unique<CommandThreads>()),
      turn_worker_(std::make_unique<CommandWorkers>(1)) {
  if (!environment_.clock) environment_.clock = std::make_shared<base::SystemClock>();
  wire_application(*this);
}

Application::~Application() = default;

std::ostream& Application::error_output() const {
  return environment_.error_output != nullptr ? *environment_.error_output : std::cerr;
}

void Application::manage_state(std::unique_ptr<AppState> state) {
  if (owned_state_) return;
  owned_state_ = std::move(state);
  state_.store(owned_state_.get());
}

platform::ShellHooks Application::shell_hooks() {
  platform::ShellHooks hooks;
  hooks.setup = [this](platform::Shell& shell) { return setup_app(*this, shell); };
  hooks.dispatch = [this](platform::Shell& shell, platform::Invocation& invocation) {
    return dispatch_command(*this, shell, invocation);
  };
  hooks.on_window_event = [this](platform::Shell& shell, platform::Window& window, platform::WindowEvent& event) {
    on_window_event(shell, window, event, state_.load());
  };
  hooks.on_second_instance = &on_second_instance;
  hooks.on_exit = [this](platform::Shell&) { end_running_commands(); };
  return hooks;
}

void Application::end_running_commands() {
  AppState* state = state_.load();
  if (state == nullptr) return;
  if (!state->running_commands.end_all(commands_asked_to_end_within, commands_forced_to_end_within)) {
    error_output() << "[tidemote] a console command did not end with the program\n";
  }
}

void on_window_event(platform::Shell& shell, platform::Window& window, platform::WindowEvent& event, AppState* state) {
  if (window.label() == state::window_label::pet && event.kind == platform::WindowEventKind::zoom_changed) {
    if (auto fitted = windows::fit_pet_window_to_zoom(shell, state); !fitted) {
      std::cerr << "[tidemote] the pet window did not take the new zoom's size: " << fitted.error() << "\n";
    }
    if (state == nullptr) return;
    if (auto fitted = windows::fit_click_regions_to_zoom(shell, *state); !fitted) {
      std::cerr << "[tidemote] the pet window's click regions did not take the new zoom: " << fitted.error() << "\n";
    }
    return;
  }
  if (window.label() != state::window_label::settings || event.kind != platform::WindowEventKind::close_requested)
    return;
  // The settings page keeps its state between showings: hide instead of closing.
  event.prevent_default = true;
  (void)window.hide();
}

void on_second_instance(platform::Shell& shell) {
  if (auto window = shell.get_window(state::window_label::pet)) (void)window->set_focus();
}

}  // namespace tidemote::app
