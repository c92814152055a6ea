#pragma once
// The scheduler thread: a greeting decision, then a minute's pause, for as long as
// the program runs.
#include <chrono>
#include <functional>

namespace tidemote::state {
class Program;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::greetings {

inline constexpr std::chrono::seconds greeting_tick_pause{60};

// Pauses for the given time; false ends the loop (only tests stop it).
using Pause = std::function<bool(std::chrono::seconds)>;

// The thread's body: decisions with `pause` between them. A tick before the state
// is placed does nothing.
void run_greeting_scheduler(state::Program& program, platform::Shell& shell, const Pause& pause);

// Starts the scheduler on a detached thread; its first decision runs at once.
void start_greeting_scheduler(state::Program& program, platform::Shell& shell);

}  // namespace tidemote::greetings
