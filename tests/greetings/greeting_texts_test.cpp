/*
 * Checks the exact wording of greetings. compose_greeting picks a text by kind, for scheduled
 * greetings also by time of day, uses the day's count to vary it, and puts in the nickname.
 * Expected texts are written out in full, so a reworded or reordered template shows up here.
 */
#include "greetings/greeting_texts.h"

#include <gtest/gtest.h>

namespace tidemote::greetings {
namespace {

// Seconds since local midnight, the time form that compose_greeting takes.
int clock_seconds(int hour, int minute) { return hour * 3600 + minute * 60; }

TEST(GreetingTexts, ComposeByKindTimeAndCount) {
  struct Case {
    GreetingKind kind;
    int hour, minute;
    uint32_t count;
    const char* nickname;
    const char* expected;
  };
  // Nicknames are trimmed, and a blank one becomes 主人. Morning counts 2 and 4 give different
  // texts, so that band does not merely alternate between two.
  const Case cases[] = {
      {GreetingKind::first_hello, 10, 0, 3, "  小明 ", "小明你好呀，我是潮粒，以后就住在你的桌面上啦～"},
      {GreetingKind::first_hello, 10, 0, 0, " \t ", "主人你好呀，我是潮粒，以后就住在你的桌面上啦～"},
      {GreetingKind::scheduled, 9, 0, 4, "小明", "小明早安，我刚游了一圈回来，陪你开工啦"},
      {GreetingKind::scheduled, 9, 0, 2, "小明", "新的一天开始啦，小明想先做哪件事？"},
      {GreetingKind::scheduled, 23, 0, 5, "小明", "小明夜深了，我陪你一会儿就去睡啦"},
      {GreetingKind::busy, 15, 0, 3, "小明", "知道你在忙，我安静待一会儿"},
      {GreetingKind::busy, 15, 0, 0, "小明", "小明先忙，我不吵你，有事叫我一声就好"},
      {GreetingKind::work_start, 9, 0, 1, "小明", "开工啦，小明，我陪你一整天"},
      {GreetingKind::lunch, 12, 0, 0, "小明", "小明，中午啦，先吃饭，回来再忙"},
      {GreetingKind::afternoon, 16, 0, 5, "小明", "小明，起来伸个懒腰，我在这儿等你"},
      {GreetingKind::offwork, 17, 30, 4, "", "要下班啦，主人，今天辛苦了"},
      // An inserted name is not searched again.
      {GreetingKind::lunch, 12, 0, 0, "{name}", "{name}，中午啦，先吃饭，回来再忙"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compose_greeting(c.kind, clock_seconds(c.hour, c.minute), c.count, c.nickname), c.expected)
        << greeting_kind_name(c.kind) << ' ' << c.count;
  }
}

TEST(GreetingTexts, ScheduledBandsChangeAtTheirEdges) {
  struct Edge {
    int hour, minute;
    const char* first_template_start;
  };
  // The bands start at 5:00, 11:00, 17:00 and 22:00; the night band runs over midnight, so 4:59
  // and 22:00 share a text.
  const Edge edges[] = {
      {4, 59, "主人，这么晚还在呀"},  {5, 0, "主人早上好呀"}, {10, 59, "主人早上好呀"}, {11, 0, "主人，喝口水歇一歇"},
      {16, 59, "主人，喝口水歇一歇"}, {17, 0, "主人晚上好"},  {21, 59, "主人晚上好"},   {22, 0, "主人，这么晚还在呀"},
  };
  for (const Edge& edge : edges) {
    const std::string text = compose_greeting(GreetingKind::scheduled, clock_seconds(edge.hour, edge.minute), 0, "");
    // rfind from position 0 gives 0 only if the text starts with the expected words.
    EXPECT_EQ(text.rfind(edge.first_template_start, 0), 0u) << edge.hour << ':' << edge.minute << ' ' << text;
  }
}

}  // namespace
}  // namespace tidemote::greetings
