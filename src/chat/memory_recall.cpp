/*
 * Scores each stored memory against the message and returns copies of the best texts. The message
 * is cut into character pairs once; each item that is not a resolved state is then compared with
 * that set, and the matches are sorted and cut to the limit. Nothing is kept between calls.
 */
#include "chat/memory_recall.h"

#include <algorithm>

namespace tidemote::chat {
namespace {

struct Candidate {
  std::size_t score;
  std::size_t index;
};

// Both sides are sets, so a pair repeated in a text counts once and each lookup adds 0 or 1.
std::size_t shared_pairs(const std::set<store::CharBigram>& left, const std::set<store::CharBigram>& right) {
  std::size_t count = 0;
  for (const auto& pair : left) count += right.count(pair);
  return count;
}

}  // namespace

std::vector<std::string> recall_memories(const std::vector<store::MemoryItem>& items, std::string_view message) {
  const auto message_pairs = store::char_bigrams(message);
  if (message.empty() || message_pairs.empty()) return {};
  const bool asks_wellbeing = std::any_of(wellbeing_words.begin(), wellbeing_words.end(), [&](std::string_view word) {
    return message.find(word) != std::string_view::npos;
  });

  std::vector<Candidate> candidates;
  for (std::size_t index = 0; index < items.size(); ++index) {
    const store::MemoryItem& item = items[index];
    const bool is_state = item.kind == store::MemoryKind::state;
    if (is_state && item.status == store::MemoryStatus::resolved) continue;
    const std::size_t shared = shared_pairs(store::char_bigrams(item.text), message_pairs);
    if (is_state) {
      // The 1000 lifts an open state over other kinds: a state sharing nothing scores 1000 when
      // the message asks about wellbeing, while a preference sharing 12 pairs scores 12.
      if (shared > 0 || asks_wellbeing) candidates.push_back({shared + 1000, index});
    } else if (shared > 0) {
      candidates.push_back({shared, index});
    }
  }
  // Highest score first; on a tie the later stored memory first.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.score != b.score ? a.score > b.score : a.index > b.index;
  });
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < candidates.size() && i < recalled_memory_limit; ++i) {
    texts.push_back(items[candidates[i].index].text);
  }
  return texts;
}

}  // namespace tidemote::chat
