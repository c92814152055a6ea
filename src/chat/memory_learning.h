#pragma once
// Merging extracted memory candidates into the memory store: at most two candidates
// are examined per pass; duplicates change nothing; a resolved state closes the
// matching open states; the store keeps its newest 200 items.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "chat/extraction.h"
#include "store/memory_store.h"

namespace tidemote::chat {

inline constexpr std::size_t examined_candidates_limit = 2;
inline constexpr std::size_t learned_memory_limit = 200;

struct LearningOutcome {
  std::size_t changes = 0;
  // The name of the first examined nickname signal that names someone.
  std::optional<std::string> proposed_name;
};

// Changes the store and saves memory.json after each change (the caller holds the
// memory lock). A failed save ends the pass at once with the save's error text; the
// store keeps what was saved before it.
std::expected<LearningOutcome, std::string> learn_from_extracted(store::MemoryStore& store,
                                                                 const std::vector<ExtractedMemory>& candidates,
                                                                 const base::Clock& clock);

}  // namespace tidemote::chat
