#pragma once
// The front of cloud sync: a local change asks for a sync, which runs once the
// changes have paused for a moment; a failed sync becomes a status and a text.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "relay/relay_error.h"

namespace tidemote::state {
struct AppState;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::sync {

inline constexpr std::chrono::milliseconds sync_debounce_delay{3000};

// Starts `body` on another thread without waiting for it. Tests pass one that they can join.
using SyncThreadStarter = std::function<void(std::function<void()> body)>;
// Detached threads that end quietly (with a line on standard error if they fail).
SyncThreadStarter detached_sync_threads();

struct SyncRequestTiming {
  std::chrono::milliseconds delay = sync_debounce_delay;
  SyncThreadStarter start_thread = detached_sync_threads();
};

// Sets the status for a failed sync and gives the text the run fails with.
std::string report_sync_failure(state::AppState& state, platform::Shell& shell, const relay::RelayError& error);

// After a local change of synced data, when logged in: raises the change counter,
// shows "pending" and runs a sync (without pull) once `delay` has passed with no
// further request. Returns at once. The state and the shell must outlive the thread.
void request_sync(state::AppState& state, platform::Shell& shell, const SyncRequestTiming& timing = {});

// The body of the thread request_sync starts: sleeps, then syncs only when no later
// request raised the counter past `counter_value`.
void run_sync_debounce(state::AppState& state, platform::Shell& shell, uint64_t counter_value,
                       std::chrono::milliseconds delay);

}  // namespace tidemote::sync
