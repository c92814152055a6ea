/*
 * Recognises a rename wish in extracted memories and tests how a name occurs in chat texts. One
 * part strips the signal prefix and trailing marks to get the bare name; the other looks at what
 * stands around each occurrence of a name or introducer. The tests work on UTF-8 bytes, with whole
 * characters as marks, and keep no state.
 */
#include "chat/nickname_signal.h"

#include <algorithm>
#include <array>

#include "base/unicode_text.h"

namespace tidemote::chat {
namespace {

constexpr std::array<std::string_view, 12> name_end_marks = {"。", "！", "!",  "?", "？", "～",
                                                             "~",  "、", "，", ",", ".",  " "};
constexpr std::array<std::string_view, 5> introducer_words = {"叫我", "我叫", "称呼我", "喊我", "以后叫我"};
constexpr std::array<std::string_view, 12> filler_marks = {" ", "\u3000", "，", ",", "。", "：",
                                                           ":", "是",     "为", "“", "\"", "「"};
constexpr std::array<std::string_view, 8> before_name_marks = {"\n", " ", "!", "?", "！", "？", "\u3000", "。"};
constexpr std::array<std::string_view, 16> after_name_marks = {"!",  ",",  ":",  "?",  "~",  "、", "。", "你",
                                                               "呀", "哦", "啊", "！", "，", "：", "？", "～"};

template <std::size_t count>
bool starts_with_any(std::string_view text, const std::array<std::string_view, count>& marks) {
  return std::any_of(marks.begin(), marks.end(), [&](std::string_view mark) { return text.starts_with(mark); });
}

template <std::size_t count>
bool ends_with_any(std::string_view text, const std::array<std::string_view, count>& marks) {
  return std::any_of(marks.begin(), marks.end(), [&](std::string_view mark) { return text.ends_with(mark); });
}

// Every occurrence of `word` in `text`, left to right, each search after the previous match.
template <typename Visit>
bool any_occurrence(std::string_view text, std::string_view word, Visit visit) {
  // An empty word is found at every position and would advance the search by zero, so the loop
  // could run forever.
  if (word.empty()) return false;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) {
    if (visit(at)) return true;
  }
  return false;
}

}  // namespace

bool is_nickname_signal(const ExtractedMemory& memory) {
  return memory.kind == store::MemoryKind::preference && base::trim(memory.text).starts_with(nickname_signal_prefix);
}

std::string nickname_signal_name(const ExtractedMemory& memory) {
  // This check also protects the substr below, which throws when its start lies past the end; the
  // prefix is known to be there.
  if (!is_nickname_signal(memory)) return "";
  std::string_view name = base::trim(base::trim(memory.text).substr(nickname_signal_prefix.size()));
  bool cut = true;
  // Marks can be stacked in an order other than the table's, so passes repeat until one removes
  // nothing. With "小鱼！。" the first pass cuts "。" and then "！"; with "小鱼。！" the second pass is
  // needed for "。".
  while (cut && !name.empty()) {
    cut = false;
    for (std::string_view mark : name_end_marks) {
      if (name.ends_with(mark)) {
        name.remove_suffix(mark.size());
        cut = true;
      }
    }
  }
  return std::string(base::trim(name));
}

bool message_requests_name(std::string_view message, std::string_view name) {
  return std::any_of(introducer_words.begin(), introducer_words.end(), [&](std::string_view introducer) {
    // A failed match moves on to the next occurrence: in "叫我主人不好，叫我小鱼" the name "小鱼" is found
    // after the second "叫我".
    return any_occurrence(message, introducer, [&](std::size_t at) {
      std::string_view rest = message.substr(at + introducer.size());
      bool skipped = true;
      // Fillers may come in any mix, so skipping goes on until a whole pass finds none: "叫我：“小鱼”"
      // loses "：" and "“", leaving "小鱼”", which starts with the name.
      while (skipped) {
        skipped = false;
        for (std::string_view filler : filler_marks) {
          if (rest.starts_with(filler)) {
            rest.remove_prefix(filler.size());
            skipped = true;
          }
        }
      }
      return rest.starts_with(name);
    });
  });
}

bool text_uses_name(std::string_view text, std::string_view name) {
  return any_occurrence(text, name, [&](std::size_t at) {
    const std::string_view before = text.substr(0, at);
    const std::string_view after = text.substr(at + name.size());
    // One fitting side is enough. For the name "小鱼", "小鱼你好" passes because nothing stands before
    // it, while "喜欢小鱼干" fails because neither "欢" nor "干" is a listed mark.
    return before.empty() || ends_with_any(before, before_name_marks) || after.empty() ||
           starts_with_any(after, after_name_marks);
  });
}

std::vector<std::string> assistant_texts(const std::vector<ChatRequestMessage>& context) {
  std::vector<std::string> texts;
  for (const ChatRequestMessage& message : context) {
    if (message.role == "assistant") texts.push_back(message_text(message));
  }
  return texts;
}

}  // namespace tidemote::chat
