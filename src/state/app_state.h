#pragma once
// The one record of everything the running program knows. Each changeable part
// sits behind its own lock; the fixed fields never change after setup.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/audit_log.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "base/turn_queue.h"
#include "state/activity_counters.h"
#include "state/click_region.h"
#include "state/command_approval.h"
#include "state/relay_state.h"
#include "state/running_commands.h"
#include "state/sync_status.h"
#include "store/chat_history.h"
#include "store/greeting_state.h"
#include "store/memory_store.h"
#include "store/relay_config.h"
#include "store/settings.h"

namespace tidemote::platform {
class Shell;
}

namespace tidemote::state {

// Calls from one feature into another; app/feature_wiring.cpp fills them.
struct StateHooks {
  // A local change of synced data: schedule a sync.
  std::function<void(platform::Shell&)> request_sync;
  // A sync that pulls first, run on the calling thread until it ends: a login and
  // the account check wait for the cloud's data before they announce themselves.
  std::function<void(platform::Shell&)> sync_with_pull;
  // The relay said the session is no longer valid, answering a request that carried
  // `token_sent` (none when the request went without one).
  std::function<void(platform::Shell&, const std::optional<std::string>& token_sent)> handle_session_expired;
  // Switch starting with the desktop session on or off.
  std::function<std::expected<void, std::string>(bool enabled)> apply_autostart;
};

struct AppState {
  AppState(const base::Clock& clock_in, RelayState relay, store::MemoryStore memories, store::ChatHistoryStore chats,
           store::Settings settings, store::GreetingState greeting, state::SyncStatus sync)
      : clock(clock_in),
        memory_store(base::LockRank::memory, std::move(memories)),
        chat_store(base::LockRank::standalone, std::move(chats)),
        relay_state(base::LockRank::relay, std::move(relay)),
        user_settings(base::LockRank::standalone, std::move(settings)),
        greeting_state(base::LockRank::standalone, std::move(greeting)),
        sync_status(base::LockRank::sync_status, std::move(sync)) {}

  // Fixed after setup.
  std::string effective_relay_url;
  std::filesystem::path audit_log_path;
  std::filesystem::path settings_path;
  std::filesystem::path greeting_state_path;
  std::filesystem::path data_dir;
  // The configuration folder; the key that protects the session token lives here.
  std::filesystem::path config_dir;
  bool is_mock_relay = false;
  const base::Clock& clock;
  StateHooks hooks;

  base::Guarded<store::MemoryStore> memory_store;
  base::Guarded<store::ChatHistoryStore> chat_store;
  base::Guarded<std::optional<std::string>> pending_nickname{base::LockRank::standalone};
  base::Guarded<RelayState> relay_state;
  std::atomic<uint64_t> next_approval_id{1};
  base::Guarded<state::Approvals> approvals{base::LockRank::standalone};
  // Approved commands while they run; quitting ends them.
  RunningCommands running_commands;
  base::Guarded<store::Settings> user_settings;
  base::Guarded<store::GreetingState> greeting_state;
  base::Guarded<state::ActivityCounters> activity_counters{base::LockRank::standalone};
  // In the window's logical pixels: the page's regions at the page's zoom then in force.
  base::Guarded<ClickRegions> click_regions{base::LockRank::standalone};
  // As the pet page last sent them, in its CSS pixels: a new zoom of the page (a change
  // of the desktop's text scale) zooms them into `click_regions` anew, though the page,
  // whose own sizes stay the same, has nothing new to send.
  base::Guarded<ClickRegions> page_click_regions{base::LockRank::standalone};
  base::Guarded<state::SyncStatus> sync_status;
  base::Guarded<uint64_t> sync_change_counter{base::LockRank::standalone};
  // Guards no data: one sync run at a time.
  base::Guarded<std::monostate> sync_run_lock{base::LockRank::sync_run};
  base::Guarded<bool> click_through_applied{base::LockRank::standalone, false};
  // The edge of the pet square the pet window was last given, in the pet page's CSS
  // pixels (the window shows it at the page's zoom then in force). A new pet size keeps
  // the centre of this square, whatever the settings hold by then (the settings page
  // saves the new size before it asks for it).
  base::Guarded<std::optional<double>> pet_square_edge{base::LockRank::standalone};
  // Whether the pet window was last given the chat's size rather than the pet square.
  base::Guarded<bool> pet_chat_open{base::LockRank::standalone, false};
  // Chat turns reach the relay one at a time, in the order their user turns were
  // stored, without holding the relay lock while a reply streams.
  base::TurnQueue chat_turns;

  // Writes an audit line at audit_log_path with this state's clock.
  void audit(std::string_view tag, std::string_view message) const {
    base::append_audit_line(audit_log_path, tag, message, clock);
  }
};

}  // namespace tidemote::state
