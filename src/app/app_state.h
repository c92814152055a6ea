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

#include "app/audit_log.h"
#include "app/click_region.h"
#include "app/clock.h"
#include "app/guarded.h"
#include "companion/activity_counters.h"
#include "companion/command_approval.h"
#include "companion/greeting_state.h"
#include "relay/relay_client.h"
#include "relay/sync_status.h"
#include "store/chat_history.h"
#include "store/memory_store.h"
#include "store/relay_config.h"
#include "store/settings.h"

namespace tidemote::platform {
class Shell;
}

namespace tidemote::app {

struct RelayState {
  store::RelayConfig relay_config;
  relay::RelayClient http_client;
  // age confirmed and adult and opted in: whether usage statistics may be sent.
  bool stats_allowed = false;
};

// What later parts of the program plug into the state: each is optional until built.
struct StateHooks {
  // A local change of synced data: schedule a sync.
  std::function<void(platform::Shell&)> request_sync;
  // The relay said the session is no longer valid.
  std::function<void(platform::Shell&)> handle_session_expired;
  // Switch starting with the desktop session on or off.
  std::function<std::expected<void, std::string>(bool enabled)> apply_autostart;
};

struct AppState {
  AppState(const Clock& clock_in, RelayState relay, store::MemoryStore memories, store::ChatHistoryStore chats,
           store::Settings settings, companion::GreetingState greeting, relay::SyncStatus sync)
      : clock(clock_in),
        memory_store(LockRank::memory, std::move(memories)),
        chat_store(LockRank::standalone, std::move(chats)),
        relay_state(LockRank::relay, std::move(relay)),
        user_settings(LockRank::standalone, std::move(settings)),
        greeting_state(LockRank::standalone, std::move(greeting)),
        sync_status(LockRank::sync_status, std::move(sync)) {}

  // Fixed after setup.
  std::string effective_relay_url;
  std::filesystem::path audit_log_path;
  std::filesystem::path settings_path;
  std::filesystem::path greeting_state_path;
  std::filesystem::path data_dir;
  // The configuration folder; the key that protects the session token lives here.
  std::filesystem::path config_dir;
  bool is_mock_relay = false;
  const Clock& clock;
  StateHooks hooks;

  Guarded<store::MemoryStore> memory_store;
  Guarded<store::ChatHistoryStore> chat_store;
  Guarded<std::optional<std::string>> pending_nickname{LockRank::standalone};
  Guarded<RelayState> relay_state;
  std::atomic<uint64_t> next_approval_id{1};
  Guarded<companion::Approvals> approvals{LockRank::standalone};
  Guarded<store::Settings> user_settings;
  Guarded<companion::GreetingState> greeting_state;
  Guarded<companion::ActivityCounters> activity_counters{LockRank::standalone};
  Guarded<ClickRegions> click_regions{LockRank::standalone};
  Guarded<relay::SyncStatus> sync_status;
  Guarded<uint64_t> sync_change_counter{LockRank::standalone};
  // Guards no data: one sync run at a time.
  Guarded<std::monostate> sync_run_lock{LockRank::sync_run};
  Guarded<bool> click_through_applied{LockRank::standalone, false};
  // One chat turn at a time, without holding the relay lock while a reply streams.
  std::mutex chat_turn_lock;

  // Writes an audit line at audit_log_path with this state's clock.
  void audit(std::string_view tag, std::string_view message) const {
    append_audit_line(audit_log_path, tag, message, clock);
  }
};

}  // namespace tidemote::app
