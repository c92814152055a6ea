/*
 * Delays syncs by a shared counter and sleeping threads. Each accepted request raises the counter
 * and starts a thread that remembers its value; after the sleep, a thread whose value is no longer
 * the latest ends without syncing. The locks are held in short blocks and released before the
 * status is set, a thread starts or a sync runs.
 */
#include "sync/sync_requests.h"

#include <thread>

#include "base/background_thread.h"
#include "relay/relay_request.h"
#include "state/app_state.h"
#include "state/sync_status.h"
#include "sync/sync_run.h"

namespace tidemote::sync {

SyncThreadStarter detached_sync_threads() {
  return [](std::function<void()> body) { (void)base::start_background_thread("sync debounce", std::move(body)); };
}

std::string report_sync_failure(state::AppState& state, platform::Shell& shell, const relay::RelayError& error) {
  if (error.code == "auth_required" || error.http_status == 401) {
    // The hook, when set, takes over the whole reaction to an expired login, the status included.
    if (state.hooks.handle_session_expired) {
      state.hooks.handle_session_expired(shell);
    } else {
      state::set_sync_status(state, shell, "not_logged_in", "登录已过期，请重新登录");
    }
    return "登录已过期，请重新登录";
  }
  if (error.code == "offline") {
    state::set_sync_status(state, shell, "offline", "未同步，联网后自动同步");
    return "离线，未同步";
  }
  state::set_sync_status(state, shell, "pending", "未同步，稍后自动重试");
  return "同步失败：" + error.message;
}

void request_sync(state::AppState& state, platform::Shell& shell, const SyncRequestTiming& timing) {
  {
    auto relay = state.relay_state.lock();
    if (!relay || !relay::has_session_token((*relay)->relay_config.session_token)) return;
  }
  uint64_t counter_value = 0;
  {
    auto counter = state.sync_change_counter.lock();
    if (!counter) return;
    // Three requests in quick succession may take 5, 6 and 7; only the thread holding 7 goes on to
    // sync.
    counter_value = ++**counter;
  }
  state::set_sync_status(state, shell, "pending", "待同步…");
  timing.start_thread(
      [&state, &shell, counter_value, delay = timing.delay] { run_sync_debounce(state, shell, counter_value, delay); });
}

void run_sync_debounce(state::AppState& state, platform::Shell& shell, uint64_t counter_value,
                       std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  // Stays 0 when the lock fails, which matches no request, as the first one already takes 1.
  uint64_t latest = 0;
  {
    auto counter = state.sync_change_counter.lock();
    if (counter) latest = **counter;
  }
  if (latest == counter_value) (void)run_sync(state, shell, false);
}

}  // namespace tidemote::sync
