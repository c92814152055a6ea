/*
 * Merges extracted candidates into the memory store, one at a time and in the order given. A
 * candidate is filtered by kind and length, may propose a nickname, and then either closes open
 * states or is added as a new item if nothing similar is stored. Each change is made on a working
 * copy and saved before the next candidate, so later ones are compared with what earlier ones
 * added. The caller must hold the store for the whole call.
 */
#include "chat/memory_learning.h"

#include <algorithm>

#include "base/code_points.h"
#include "base/time_text.h"
#include "base/unicode_text.h"
#include "chat/nickname_signal.h"

namespace tidemote::chat {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A state without any status counts as open too; only resolved ones are left out.
bool is_open_state(const store::MemoryItem& item) {
  return item.kind == store::MemoryKind::state && item.status != store::MemoryStatus::resolved;
}

// Closes the open states the resolved candidate speaks of; the number closed.
std::size_t resolve_states(store::MemoryStore& store, const ExtractedMemory& candidate, const std::string& now) {
  std::size_t closed = 0;
  for (store::MemoryItem& item : store.items) {
    if (!is_open_state(item)) continue;
    // Without a key, a resolved candidate closes every open state. With one, it closes those that
    // have the same key or mention the key in their text.
    const bool matches =
        !candidate.state_key || item.state_key == candidate.state_key || contains(item.text, *candidate.state_key);
    if (!matches) continue;
    item.status = store::MemoryStatus::resolved;
    item.updated_at = now;
    ++closed;
  }
  return closed;
}

// Only open states are compared, so a state that was resolved can be learned again when it
// returns.
bool is_duplicate_state(const store::MemoryStore& store, std::string_view text, const std::optional<std::string>& key) {
  return std::any_of(store.items.begin(), store.items.end(), [&](const store::MemoryItem& item) {
    if (!is_open_state(item)) return false;
    // The key is tested first because two empty optionals compare equal, and two states without
    // keys would otherwise pass for the same one.
    return (key && item.state_key == key) || contains(text, item.text) || contains(item.text, text);
  });
}

// Compares with items of every kind, in both directions: with "likes tea" stored, both "likes tea
// a lot" and "tea" are duplicates.
bool is_duplicate(const store::MemoryStore& store, std::string_view text) {
  return std::any_of(store.items.begin(), store.items.end(), [&](const store::MemoryItem& item) {
    return contains(text, item.text) || contains(item.text, text);
  });
}

}  // namespace

std::expected<LearningOutcome, std::string> learn_from_extracted(store::MemoryStore& store,
                                                                 const std::vector<ExtractedMemory>& candidates,
                                                                 const base::Clock& clock) {
  // The candidates change a copy; the store takes each change only once it is saved.
  store::MemoryStore working = store;
  LearningOutcome outcome;
  // Counts only candidates that pass the kind and length checks, so skipped ones do not use up the
  // limit, while duplicates do.
  std::size_t examined = 0;
  for (const ExtractedMemory& candidate : candidates) {
    if (examined >= examined_candidates_limit) break;
    if (candidate.kind == store::MemoryKind::unknown) continue;
    const std::string text(base::trim(candidate.text));
    // Length is in code points, not bytes: four Chinese characters take 12 bytes in UTF-8 but
    // count as 4, just enough for a memory that is not a state. Both bounds are inclusive, so 80
    // passes and 81 does not.
    const std::size_t length = base::code_points(text).size();
    const std::size_t shortest = candidate.kind == store::MemoryKind::state ? 2 : 4;
    if (length < shortest || length > 80) continue;

    // The first name found wins, and it is taken before the duplicate check, so a wish already
    // stored as a memory can still be proposed.
    if (!outcome.proposed_name) {
      std::string name = nickname_signal_name(candidate);
      if (!name.empty()) outcome.proposed_name = std::move(name);
    }

    const std::string now = base::now_iso(clock);
    bool changed = false;
    // A resolved state is never stored itself; it only closes others, and if none match nothing is
    // saved.
    if (candidate.kind == store::MemoryKind::state && candidate.status == store::MemoryStatus::resolved) {
      changed = resolve_states(working, candidate, now) > 0;
    } else {
      std::optional<std::string> key;
      if (candidate.kind == store::MemoryKind::state && candidate.state_key) {
        const std::string_view trimmed = base::trim(*candidate.state_key);
        // A key of blanks alone is treated as no key.
        if (!trimmed.empty()) key = std::string(trimmed);
      }
      const bool duplicate = candidate.kind == store::MemoryKind::state ? is_duplicate_state(working, text, key)
                                                                        : is_duplicate(working, text);
      if (!duplicate) {
        store::MemoryItem item;
        item.id = store::new_memory_id(clock);
        item.text = text;
        item.kind = candidate.kind;
        item.created_at = now;
        item.updated_at = now;
        item.source = "chat";
        if (candidate.kind == store::MemoryKind::state) {
          item.status = store::MemoryStatus::open;
          item.state_key = key;
        }
        // New items go to the back and the trimming below takes from the front, so the items at
        // the front give way first. A store already over the limit loses as many as it takes to
        // fit.
        working.items.push_back(std::move(item));
        while (working.items.size() > learned_memory_limit) working.items.erase(working.items.begin());
        changed = true;
      }
    }
    if (changed) {
      // A failed save ends the whole run, but candidates saved before it stay in the store.
      if (auto saved = store::replace_memory_items(store, working.items); !saved) {
        return std::unexpected(std::move(saved.error()));
      }
      // Counts candidates, not items: one resolved candidate that closes three states adds 1.
      ++outcome.changes;
    }
    ++examined;
  }
  return outcome;
}

}  // namespace tidemote::chat
