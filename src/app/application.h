#pragma once
// The application handle: what the program registers with the shell, and what its
// commands and threads reach the shell and the state through.
#include <atomic>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>

#include "base/clock.h"
#include "platform/os.h"
#include "platform/shell.h"
#include "state/program.h"

namespace tidemote::app {

class CommandThreads;
class CommandWorkers;
using state::AppState;

using state::ProgramEnvironment;

class Application final : public state::Program, public std::enable_shared_from_this<Application> {
 public:
  explicit Application(ProgramEnvironment environment);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The hooks the shell calls: setup, dispatch, window events, second launch.
  platform::ShellHooks shell_hooks();

  // The managed state; null until setup has placed it.
  AppState* state() const override { return state_.load(); }
  const ProgramEnvironment& environment() const override { return environment_; }
  std::ostream& error_output() const override;
  // The network commands' workers.
  CommandWorkers& workers() { return *workers_; }
  // A thread per call for the commands that run for long on their own account.
  CommandThreads& command_threads() { return *command_threads_; }
  // One thread for the rests of the calls that run in turns, one after the other.
  CommandWorkers& turn_worker() { return *turn_worker_; }

  // Places the state once; later calls are ignored.
  void manage_state(std::unique_ptr<AppState> state);
  // On quitting: ends the process groups of the console commands still running and
  // waits, bounded, for their runs to return.
  void end_running_commands();

  // Slots that app/feature_wiring.cpp fills.
  // The tray's "greet" item: show a greeting now.
  std::function<void(platform::Shell&)> manual_greeting;
  // Background threads that setup starts, in its order.
  std::function<void(Application&, platform::Shell&)> start_activity_sampler;
  std::function<void(Application&, platform::Shell&)> start_usage_ping;
  std::function<void(Application&, platform::Shell&)> start_greeting_scheduler;
  std::function<void(Application&, platform::Shell&)> start_account_check;
  // One greeting decision, run by setup on the very first start.
  std::function<void(Application&, platform::Shell&)> run_greeting_decision;

 private:
  ProgramEnvironment environment_;
  std::unique_ptr<AppState> owned_state_;
  std::atomic<AppState*> state_{nullptr};
  std::unique_ptr<CommandWorkers> workers_;
  std::unique_ptr<CommandThreads> command_threads_;
  std::unique_ptr<CommandWorkers> turn_worker_;
};

// Closing the settings window hides it; a new page zoom resizes the pet window; every
// other event keeps its default.
void on_window_event(platform::Shell& shell, platform::Window& window, platform::WindowEvent& event, AppState* state);
// A second launch brings the pet window to the front.
void on_second_instance(platform::Shell& shell);

}  // namespace tidemote::app
