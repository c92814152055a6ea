#pragma once
// Combining the local synced state with the cloud's into the one state that both
// devices end up with: deletions and clearing win, the newer record wins, duplicates
// go, every list is capped and put in a fixed order. Pure: no locks, files or requests.
#include <cstddef>

#include "store/chat_history.h"
#include "sync/sync_records.h"

namespace tidemote::sync {

inline constexpr std::size_t merge_deleted_ids_limit = 200;
inline constexpr std::size_t merge_memories_limit = 200;
inline constexpr std::size_t merge_chat_limit = 200;
inline constexpr std::size_t merge_chat_content_limit = store::chat_content_limit;  // code points
// Memory texts are cut like chat contents: what the cloud sends has no bound of its
// own, and 200 unbounded texts could make a memory.json the next start cannot open.
inline constexpr std::size_t merge_memory_text_limit = 8000;  // code points

// One point each for a chosen nickname, an own persona text and a preset other than the default.
unsigned customisation_score(const SyncSettings& settings);

// Whether a chat item stamped `ts` outlives a clearing stamped `cleared_at`. Both are
// compared in whole seconds: chat stamps carry no fraction while the clearing stamp
// does, and mixing the two would rank a stamp by its text's resolution.
bool survives_clearing(const std::string& ts, const std::string& cleared_at);

SyncState merge_sync_state(const SyncState& local, const SyncState& cloud);

}  // namespace tidemote::sync
