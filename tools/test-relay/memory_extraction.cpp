/*
 * Searches a message for fixed Chinese cue words and builds memory entries from the text that
 * follows them. The rules for name, likes, work, home and plans run independently, so one message
 * can give several entries, while the rules on health and tiredness give one at most. No state is
 * kept: the same message gives the same list, which is empty when no cue fits.
 */
#include "memory_extraction.h"

#include <array>
#include <string_view>

namespace tidemote::test_relay {
namespace {

// Punctuation that ends the phrase after a cue word.
constexpr std::array<std::string_view, 12> phrase_ends = {"。", "，", "！", "？", ",",  ".",
                                                          "!",  "?",  "~",  "～", "\n", " "};

// The nearest mark wins, whatever its place in the list; without one the phrase runs to the end.
// Offsets are bytes, but each mark is a whole UTF-8 character, so no character is split. A mark
// right at `from` gives "".
std::string phrase_after(const std::string& message, std::size_t from) {
  std::size_t end = message.size();
  for (const std::string_view mark : phrase_ends) {
    const std::size_t found = message.find(mark, from);
    if (found != std::string::npos && found < end) end = found;
  }
  return message.substr(from, end - from);
}

// The phrase after the first of the cue words, or "" when none occurs.
std::string phrase_after_cue(const std::string& message, std::initializer_list<std::string_view> cues) {
  // The order of the list decides, not the position in the message. The first cue that occurs also
  // ends the search when its phrase is empty; later cues are then not tried.
  for (const std::string_view cue : cues) {
    const std::size_t found = message.find(cue);
    if (found != std::string::npos) return phrase_after(message, found + cue.size());
  }
  return "";
}

bool contains_any(const std::string& message, std::initializer_list<std::string_view> words) {
  for (const std::string_view word : words) {
    if (message.find(word) != std::string::npos) return true;
  }
  return false;
}

nlohmann::ordered_json memory(const std::string& type, const std::string& text) {
  return {{"type", type}, {"text", text}, {"status", nullptr}, {"state_key", nullptr}};
}

nlohmann::ordered_json state_memory(const std::string& text, const std::string& status, const std::string& key) {
  return {{"type", "state"}, {"text", text}, {"status", status}, {"state_key", key}};
}

}  // namespace

nlohmann::ordered_json extract_memories(const std::string& message) {
  nlohmann::ordered_json memories = nlohmann::ordered_json::array();

  // For 以后叫我“小雨”吧 the phrase is “小雨”吧; the opening quote is stripped, then the text is cut at the
  // closing one, leaving 小雨. Colons come before quotes in the filler list so that a colon followed
  // by a quote loses both.
  std::string name = phrase_after_cue(message, {"以后叫我", "称呼我", "叫我", "喊我"});
  for (const std::string_view filler : {"：", ":", "“", "\"", "「"}) {
    if (name.starts_with(filler)) name.erase(0, filler.size());
  }
  for (const std::string_view closer : {"”", "\"", "」", "吧"}) {
    const std::size_t found = name.find(closer);
    if (found != std::string::npos) name.erase(found);
  }
  if (!name.empty()) memories.push_back(memory("preference", "用户希望被称为" + name));

  const std::string liked = phrase_after_cue(message, {"我喜欢", "我爱"});
  if (!liked.empty()) memories.push_back(memory("preference", "用户喜欢" + liked));

  const std::string workplace = phrase_after_cue(message, {"我在"});
  // The cue alone is too common, so the phrase must also name work: 我在上海工作 gives 用户在上海工作, 我在家
  // gives nothing. A comma before 工作 ends the phrase and the match with it.
  if (!workplace.empty() && workplace.find("工作") != std::string::npos) {
    memories.push_back(memory("fact", "用户在" + workplace));
  }
  const std::string home = phrase_after_cue(message, {"我住在"});
  if (!home.empty()) memories.push_back(memory("fact", "用户住在" + home));

  const std::string plan = phrase_after_cue(message, {"明天", "下周", "周末"});
  if (!plan.empty()) {
    // Must test the words in the same order as the cues above, or the entry would join one cue's
    // word to the phrase behind another.
    const std::string when = message.find("明天") != std::string::npos   ? "明天"
                             : message.find("下周") != std::string::npos ? "下周"
                                                                         : "周末";
    memories.push_back(memory("event", "用户" + when + plan));
  }

  // Recovery is tested first because such a message often names the complaint as well: 头疼好多了 holds
  // 头疼 but must come out as resolved. Both outcomes use the key "health", so they speak of the
  // same state.
  const bool recovered = contains_any(message, {"好多了", "好了", "不疼了", "退烧了"});
  if (recovered) {
    memories.push_back(state_memory("用户身体好转", "resolved", "health"));
  } else if (contains_any(message, {"头疼", "头痛", "感冒", "发烧", "不舒服", "难受"})) {
    memories.push_back(state_memory("用户身体不舒服", "open", "health"));
  } else if (contains_any(message, {"好累", "很累", "加班"})) {
    memories.push_back(state_memory("用户最近很累", "open", "tired"));
  }
  return memories;
}

}  // namespace tidemote::test_relay
