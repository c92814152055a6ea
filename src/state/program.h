#pragma once
// What commands and feature threads reach of the running program: the managed
// state, the outside world it was started with, and where problems are written.
#include <filesystem>
#include <iosfwd>
#include <memory>

#include "base/clock.h"
#include "platform/os.h"

namespace tidemote::state {

struct AppState;

// Everything from outside that the program reads; tests pass their own.
struct ProgramEnvironment {
  platform::Environment environment;
  // The whole environment as the program was started with it, before it set anything
  // for itself: what the console commands it runs are given.
  platform::EnvironmentEntries command_environment;
  platform::RandomSource random;
  std::shared_ptr<const base::Clock> clock;
  std::ostream* error_output = nullptr;  // standard error
  std::filesystem::path executable;      // for the autostart entry
  // Whether background threads (activity sampler, greetings, account check) start.
  bool start_background_threads = true;
};

class Program {
 public:
  virtual ~Program() = default;
  // The managed state; null until setup has placed it.
  virtual AppState* state() const = 0;
  virtual const ProgramEnvironment& environment() const = 0;
  virtual std::ostream& error_output() const = 0;
  const base::Clock& clock() const { return *environment().clock; }
};

}  // namespace tidemote::state
