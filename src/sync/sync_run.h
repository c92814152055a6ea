#pragma once
// One sync run: optionally pull the cloud state and merge it into the local stores,
// then push the whole local state on the revision it is based on, with one retry
// after a conflict and one after a "too large" reply.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "state/sync_status.h"
#include "store/chat_history.h"
#include "sync/sync_records.h"

namespace tidemote::state {
struct AppState;
}
namespace tidemote::platform {
class Shell;
}

namespace tidemote::sync {

inline constexpr std::size_t sync_size_limit = 900000;  // bytes of the state's compact JSON
inline constexpr std::size_t sync_trim_step = 10;       // chat items per trimming round
inline constexpr std::size_t sync_too_large_step = 50;  // chat items dropped after a 413

// Runs one sync, waiting for a run in progress. The status after the run, or the
// error text; a failure never leaves the status at "syncing".
std::expected<state::SyncStatus, std::string> run_sync(state::AppState& state, platform::Shell& shell, bool pull_first);

// The synced state of the local stores, each lock taken alone in turn.
std::expected<SyncState, std::string> build_sync_snapshot(state::AppState& state);

// What writing a merged state did.
struct SyncApply {
  // False when a store had changed since the snapshot: it and the stores after it
  // were left alone.
  bool complete = false;
  // The merged state changed what a store held. Judged under each store's lock at
  // the write, so that a change another thread makes after it never counts.
  bool changed_stores = false;
};

// Writes a merged state to the stores, store by store. With `expected_local` each
// store is first compared (under its lock) with that snapshot, and a store that
// changed since is left alone: the apply is then incomplete and the caller merges
// again from a fresh snapshot, so a change made during the run is never overwritten.
// A store whose save fails keeps what it held, and the error ends the apply.
std::expected<SyncApply, std::string> apply_sync_state(state::AppState& state, const SyncState& merged,
                                                       uint64_t revision, const SyncState* expected_local = nullptr);

// Removes the `count` oldest items and saves; the number removed. After a failed
// save the store keeps them all.
std::expected<std::size_t, std::string> drop_oldest_chats(store::ChatHistoryStore& store, std::size_t count);

}  // namespace tidemote::sync
