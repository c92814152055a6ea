/*
 * Merges two synced states part by part, without touching either input. The order in
 * merge_sync_state matters: the deleted ids are joined before the memories they filter, and the
 * clearing stamp is chosen before the chats it filters. The local side is walked first, so a
 * duplicate or an equal stamp keeps the local record. Lists are capped last, by cutting from the
 * front.
 */
#include "sync/sync_merge.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/code_points.h"
#include "base/time_text.h"
#include "base/unicode_text.h"

namespace tidemote::sync {
namespace {

constexpr const char* default_nickname = "主人";
constexpr const char* default_soul_preset = "tidemote";

// Drops from the front, so the order the caller built decides what goes: 203 items with a limit of
// 200 lose the first 3.
template <typename T>
void keep_last(std::vector<T>& items, std::size_t limit) {
  if (items.size() > limit) items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(limit));
}

// Rounds down on both sides of zero, where plain division would round negative values up: 1500
// gives 1 and -1500 gives -2. The invalid mark is passed through unrounded so that it stays
// recognisable.
int64_t whole_seconds(int64_t millis) {
  if (millis == base::invalid_time) return millis;
  return millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
}

// Ids are compared trimmed and blank ones are skipped. Local ids come first, so with 150 local and
// 100 further cloud ids the cap removes the first 50 local ones.
std::vector<std::string> merge_deleted_ids(const SyncState& local, const SyncState& cloud) {
  std::vector<std::string> taken;
  std::unordered_set<std::string> seen;
  for (const auto* side : {&local, &cloud}) {
    for (const std::string& id : side->deleted_memory_ids) {
      std::string trimmed(base::trim(id));
      if (trimmed.empty() || !seen.insert(trimmed).second) continue;
      taken.push_back(std::move(trimmed));
    }
  }
  keep_last(taken, merge_deleted_ids_limit);
  return taken;
}

// Keeps one item per id, the one with the later updated_at; an equal stamp keeps the item already
// held.
std::vector<store::MemoryItem> merge_memories(const SyncState& local, const SyncState& cloud,
                                              const std::unordered_set<std::string>& deleted) {
  std::vector<store::MemoryItem> held;
  std::unordered_map<std::string, std::size_t> index_of;
  for (const auto* side : {&local, &cloud}) {
    for (const store::MemoryItem& original : side->memories) {
      if (original.kind == store::MemoryKind::unknown || deleted.contains(original.id)) continue;
      store::MemoryItem item = original;
      // Cut before the blank test, so that merging the result again keeps what it kept.
      item.text = base::first_code_points(item.text, merge_memory_text_limit);
      if (base::trim(item.id).empty() || base::trim(item.text).empty()) continue;
      const auto found = index_of.find(item.id);
      if (found == index_of.end()) {
        // Positions stay valid because held only grows or is overwritten in place until the sort,
        // after which the map is no longer used.
        index_of.emplace(item.id, held.size());
        held.push_back(std::move(item));
      } else if (base::parse_rfc3339(held[found->second].updated_at) < base::parse_rfc3339(item.updated_at)) {
        held[found->second] = std::move(item);
      }
    }
  }
  // Oldest first, so the cap drops the earliest created. Ids are unique by now, so the tie-break
  // leaves no order to chance.
  std::stable_sort(held.begin(), held.end(), [](const store::MemoryItem& a, const store::MemoryItem& b) {
    const int64_t at_a = base::parse_rfc3339(a.created_at);
    const int64_t at_b = base::parse_rfc3339(b.created_at);
    if (at_a != at_b) return at_a < at_b;
    return a.id < b.id;
  });
  keep_last(held, merge_memories_limit);
  return held;
}

// The id is not part of the duplicate key: a local item has none, while the cloud's copy of it
// may. The content is cut before the key is built, so a long local text still matches its
// shortened cloud copy.
std::vector<SyncChatItem> merge_chats(const SyncState& local, const SyncState& cloud, const std::string& cleared_at) {
  const bool cleared = !base::trim(cleared_at).empty();
  std::vector<SyncChatItem> taken;
  std::unordered_set<std::string> seen;
  for (const auto* side : {&local, &cloud}) {
    for (const SyncChatItem& item : side->chat_history) {
      if (item.role != "user" && item.role != "assistant") continue;
      if (item.content.empty()) continue;
      if (cleared && !survives_clearing(item.ts, cleared_at)) continue;
      std::string content = base::first_code_points(item.content, merge_chat_content_limit);
      // Length-prefixed, so no two different triples share a key.
      std::string key =
          std::to_string(item.role.size()) + ':' + item.role + std::to_string(item.ts.size()) + ':' + item.ts + content;
      if (!seen.insert(std::move(key)).second) continue;
      taken.push_back(SyncChatItem{item.id, item.role, std::move(content), item.ts});
    }
  }
  // A question and its answer can share a stamp of whole seconds, so the user's item goes first on
  // a tie.
  std::stable_sort(taken.begin(), taken.end(), [](const SyncChatItem& a, const SyncChatItem& b) {
    const int64_t at_a = base::parse_rfc3339(a.ts);
    const int64_t at_b = base::parse_rfc3339(b.ts);
    if (at_a != at_b) return at_a < at_b;
    const bool a_user = a.role == "user";
    const bool b_user = b.role == "user";
    if (a_user != b_user) return a_user;
    return a.content < b.content;
  });
  keep_last(taken, merge_chat_limit);
  return taken;
}

// Takes one side whole and never mixes fields. On equal stamps the more customised side wins, so a
// local record still at its defaults (score 0) yields to a cloud one with a chosen nickname (score
// 1); equal scores keep the local one.
SyncSettings merge_settings(const SyncSettings& local, const SyncSettings& cloud) {
  const int64_t local_at = base::parse_rfc3339(local.settings_updated_at);
  const int64_t cloud_at = base::parse_rfc3339(cloud.settings_updated_at);
  if (local_at > cloud_at) return local;
  if (cloud_at > local_at) return cloud;
  return customisation_score(cloud) > customisation_score(local) ? cloud : local;
}

}  // namespace

unsigned customisation_score(const SyncSettings& settings) {
  const std::string_view nickname = base::trim(settings.nickname);
  const std::string_view preset = base::trim(settings.soul_preset);
  unsigned score = 0;
  if (!nickname.empty() && nickname != default_nickname) ++score;
  if (!base::trim(settings.soul).empty()) ++score;
  if (!preset.empty() && preset != default_soul_preset) ++score;
  return score;
}

// An item from the same second as the clearing goes: 10:00:05 against 10:00:05.700 compares 5 with
// 5 and fails, while 10:00:06 survives. An item whose stamp cannot be read does not survive
// either.
bool survives_clearing(const std::string& ts, const std::string& cleared_at) {
  const int64_t item_at = base::parse_rfc3339(ts);
  if (item_at == base::invalid_time) return false;
  return whole_seconds(item_at) > whole_seconds(base::parse_rfc3339(cleared_at));
}

SyncState merge_sync_state(const SyncState& local, const SyncState& cloud) {
  SyncState merged;
  merged.deleted_memory_ids = merge_deleted_ids(local, cloud);
  const std::unordered_set<std::string> deleted(merged.deleted_memory_ids.begin(), merged.deleted_memory_ids.end());
  merged.memories = merge_memories(local, cloud, deleted);
  merged.chat_cleared_at = base::parse_rfc3339(local.chat_cleared_at) < base::parse_rfc3339(cloud.chat_cleared_at)
                               ? cloud.chat_cleared_at
                               : local.chat_cleared_at;
  merged.chat_history = merge_chats(local, cloud, merged.chat_cleared_at);
  merged.settings = merge_settings(local.settings, cloud.settings);
  return merged;
}

}  // namespace tidemote::sync
