#pragma once
// The activity sampler: five times a second it reads the pointer and the keys, keeps
// the activity counters, marks the user's last input for the greetings, and decides
// whether the pet window catches the pointer or lets it through.
#include <chrono>
#include <functional>
#include <optional>

#include "platform/os.h"
#include "platform/shell.h"
#include "state/click_region.h"

namespace tidemote::state {
struct AppState;
class Program;
}  // namespace tidemote::state

namespace tidemote::activity {

inline constexpr auto sampler_pause = std::chrono::milliseconds(200);
// The greeting state's last activity follows the input at most this often.
inline constexpr auto activity_note_interval = std::chrono::seconds(5);
// Cycles a reading of the pet window's place serves while the pointer and the click
// regions stay as they were (a second): a window moved under a still pointer is
// followed within that time.
inline constexpr int window_reading_cycles = 5;

using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

class ActivitySampler {
 public:
  // Wall-clock stamps come from the state's clock; the note pacing from `monotonic`.
  ActivitySampler(state::AppState& state, platform::Shell& shell, platform::InputSampler& input,
                  MonotonicNow monotonic);

  // One cycle: pointer, keys, the note for the greetings, click-through.
  void run_cycle();

 private:
  bool sample_pointer(std::chrono::system_clock::time_point now);
  bool sample_keys(std::chrono::system_clock::time_point now);
  void note_activity();
  void apply_click_through();
  std::optional<platform::PhysicalPosition> window_position(platform::Window& window, double& scale,
                                                            platform::CursorPosition cursor,
                                                            const state::ClickRegions& regions);

  // The pet window's place as last read, for the pointer and regions it was read with.
  // Reading it is a round trip to the event-loop thread and the display server, which
  // five times a second cost as much as everything else the idle program does.
  struct WindowReading {
    platform::CursorPosition cursor;
    state::ClickRegions regions;
    platform::PhysicalPosition position;
    double scale = 0;
    int used = 0;
  };

  state::AppState& state_;
  platform::Shell& shell_;
  platform::InputSampler& input_;
  MonotonicNow monotonic_;
  std::optional<platform::CursorPosition> last_cursor_;
  std::optional<WindowReading> window_reading_;
  // When the greeting state was last told of input; none yet: the first input is noted at once.
  std::optional<std::chrono::steady_clock::time_point> note_mark_;
};

// Opens the sampler's own input connection and starts its thread, which runs a cycle
// and pauses 200 ms, for the rest of the program. Without a display there is no
// pointer to follow: a line on the error output, and no thread.
void start_activity_sampler(state::Program& program, platform::Shell& shell);

}  // namespace tidemote::activity
