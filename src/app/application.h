#pragma once
// The application handle: what the program registers with the shell, and what its
// commands and threads reach the shell and the state through.
#include <atomic>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>

#include "app/clock.h"
#include "platform/os.h"
#include "platform/shell.h"

namespace tidemote::app {

struct AppState;
class CommandWorkers;

// Everything from outside that the program reads; tests pass their own.
struct ProgramEnvironment {
  platform::Environment environment;
  platform::RandomSource random;
  std::shared_ptr<const Clock> clock;
  std::ostream* error_output = nullptr;  // standard error
  std::filesystem::path executable;      // for the autostart entry
  // Whether background threads (activity sampler, greetings, account check) start.
  bool start_background_threads = true;
};

class Application : public std::enable_shared_from_this<Application> {
 public:
  explicit Application(ProgramEnvironment environment);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The hooks the shell calls: setup, dispatch, window events, second launch.
  platform::ShellHooks shell_hooks();

  // The managed state; null until setup has placed it.
  AppState* state() const { return state_.load(); }
  const ProgramEnvironment& environment() const { return environment_; }
  const Clock& clock() const { return *environment_.clock; }
  std::ostream& error_output() const;
  CommandWorkers& workers() { return *workers_; }

  // Places the state once; later calls are ignored.
  void manage_state(std::unique_ptr<AppState> state);

  // Parts of the program that plug in here once they exist; each may stay empty.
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
};

// Closing the settings window hides it; every other event keeps its default.
void on_window_event(platform::Shell& shell, platform::Window& window, platform::WindowEvent& event);
// A second launch brings the pet window to the front.
void on_second_instance(platform::Shell& shell);

}  // namespace tidemote::app
