#include "greetings/greeting_scheduler.h"

#include <thread>

#include "base/background_thread.h"
#include "greetings/greeting_tick.h"
#include "state/program.h"

namespace tidemote::greetings {

void run_greeting_scheduler(state::Program& program, platform::Shell& shell, const Pause& pause) {
  do {
    if (state::AppState* state = program.state()) greeting_tick(*state, shell, program.error_output());
  } while (pause(greeting_tick_pause));
}

void start_greeting_scheduler(state::Program& program, platform::Shell& shell) {
  // The program and the shell live until the process ends; this thread is never joined.
  base::start_background_thread("greeting scheduler", [&program, &shell] {
    run_greeting_scheduler(program, shell, [](std::chrono::seconds pause) {
      std::this_thread::sleep_for(pause);
      return true;
    });
  });
}

}  // namespace tidemote::greetings
