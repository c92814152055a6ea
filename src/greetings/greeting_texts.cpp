/*
 * Turns a greeting kind, a time of day and a counter into one finished sentence. The kind picks a
 * table of templates, or the time of day does for an ordinary greeting; the counter picks the
 * entry, and the name replaces each placeholder in it. compose_greeting works on its arguments
 * alone, while greeting_preview first gathers them from the shared state and the clock.
 */
#include "greetings/greeting_texts.h"

#include <span>

#include "base/unicode_text.h"
#include "state/app_state.h"
#include "store/greeting_time.h"

namespace tidemote::greetings {
namespace {

using Templates = std::span<const std::string_view>;

// No table may be empty: its size is the divisor when an entry is picked. The sizes may differ.
constexpr std::string_view morning[] = {
    "{name}早上好呀，今天也要元气满满哦～",
    "{name}早安，我刚游了一圈回来，陪你开工啦",
    "新的一天开始啦，{name}想先做哪件事？",
};
constexpr std::string_view daytime[] = {
    "{name}，喝口水歇一歇，我在这儿陪着你",
    "忙半天啦，{name}要不要起来走两步？",
    "{name}，今天的小事我都记着呢，随时问我",
};
constexpr std::string_view evening[] = {
    "{name}晚上好，今天辛苦啦",
    "天黑了，{name}早点休息哦，我帮你守着桌面",
    "{name}，今天过得怎么样？想聊聊也可以找我",
};
constexpr std::string_view night[] = {
    "{name}，这么晚还在呀，别熬太久哦",
    "{name}夜深了，我陪你一会儿就去睡啦",
};
constexpr std::string_view busy[] = {
    "{name}先忙，我不吵你，有事叫我一声就好",
    "知道你在忙，我安静待一会儿",
};
constexpr std::string_view work_start[] = {
    "{name}来啦，今天也一起加油",
    "开工啦，{name}，我陪你一整天",
    "{name}，新的一天开始啦，我在呢",
};
constexpr std::string_view lunch[] = {
    "{name}，中午啦，先吃饭，回来再忙",
    "饭点到啦，{name}，吃点好的",
    "{name}，歇一歇，吃饱了才有力气",
};
constexpr std::string_view afternoon[] = {
    "{name}，下午四点啦，起来走走、喝口水",
    "到下午啦，{name}，我陪你撑过最后这段",
    "{name}，起来伸个懒腰，我在这儿等你",
};
constexpr std::string_view offwork[] = {
    "{name}，快下班啦，今天辛苦了",
    "要下班啦，{name}，今天辛苦了",
    "{name}，今天辛苦啦，回家好好歇歇",
};

// Lower bounds are included and upper ones are not: 05:00, 11:00, 17:00 and 22:00 each open a
// band. Second 39599 is minute 659, still morning; 39600 is minute 660, daytime. Night is what
// remains, so it runs across midnight.
Templates scheduled_band(int second_of_day) {
  const int minute = second_of_day / 60;
  if (minute >= 300 && minute < 660) return morning;
  if (minute >= 660 && minute < 1020) return daytime;
  if (minute >= 1020 && minute < 1320) return evening;
  return night;
}

Templates templates_of(GreetingKind kind, int second_of_day) {
  switch (kind) {
    case GreetingKind::busy:
      return busy;
    case GreetingKind::work_start:
      return work_start;
    case GreetingKind::lunch:
      return lunch;
    case GreetingKind::afternoon:
      return afternoon;
    case GreetingKind::offwork:
      return offwork;
    case GreetingKind::first_hello:
    case GreetingKind::scheduled:
      break;
  }
  return scheduled_band(second_of_day);
}

// One pass from left to right: a "{name}" inside the inserted name stays as it is.
std::string put_name_in(std::string_view text, std::string_view name) {
  constexpr std::string_view placeholder = "{name}";
  std::string out;
  size_t from = 0;
  for (size_t found = text.find(placeholder); found != std::string_view::npos; found = text.find(placeholder, from)) {
    out.append(text.substr(from, found - from));
    out.append(name);
    // Continues after the placeholder in the template, not in the output, so inserted text is
    // never searched.
    from = found + placeholder.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::string compose_greeting(GreetingKind kind, int second_of_day, uint32_t count, std::string_view nickname) {
  std::string_view name = base::trim(nickname);
  if (name.empty()) name = default_greeting_name;
  if (kind == GreetingKind::first_hello) return std::string(name) + std::string(first_hello_tail);
  const Templates set = templates_of(kind, second_of_day);
  // Successive counts walk through the table and start over: count 4 gives entry 1 of three, but
  // entry 0 of two.
  return put_name_in(set[count % set.size()], name);
}

std::string greeting_preview(state::AppState& state) {
  std::string nickname = store::settings_default().nickname;
  if (auto settings = state.user_settings.lock()) nickname = (*settings)->nickname;
  uint32_t count = 0;
  if (auto greeting = state.greeting_state.lock()) count = (*greeting)->count_today;
  const store::LocalTime now = store::local_time_at(state.clock, state.clock.now());
  return compose_greeting(GreetingKind::scheduled, now.second_of_day(), count, nickname);
}

}  // namespace tidemote::greetings
