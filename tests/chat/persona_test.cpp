// The system prompt: the stored persona (or the default one) and the fixed rules.
#include <gtest/gtest.h>

#include "chat/persona.h"

namespace tidemote::relay {
namespace {

TEST(PersonaTest, PromptIsThePersonaAnEmptyLineAndTheRules) {
  const std::string rules(chat::soul_rules);
  struct Case {
    std::string label;
    std::string soul;
    std::string persona;
  };
  // Blanks are trimmed before the choice, the full-width space U+3000 included, so a soul made of
  // nothing else falls back to the default persona.
  for (const Case& example : {
           Case{"empty", "", std::string(chat::default_persona())},
           Case{"only blanks and line feeds", " \n\t\u3000", std::string(chat::default_persona())},
           Case{"trimmed, inner line feeds kept", "\n  像猫一样说话\n别太长  \n", "像猫一样说话\n别太长"},
           Case{"a preset's text", std::string(chat::soul_presets[2].text), std::string(chat::soul_presets[2].text)},
       }) {
    EXPECT_EQ(chat::build_system_prompt(example.soul), example.persona + "\n\n" + rules) << example.label;
  }
}

TEST(PersonaTest, RulesAreFiveLinesWithoutATrailingLineFeed) {
  const std::string rules(chat::soul_rules);
  // Four line feeds separate five lines: the heading and its four numbered rules. A trailing one
  // would raise the count to 5.
  EXPECT_EQ(std::count(rules.begin(), rules.end(), '\n'), 4);
  EXPECT_TRUE(rules.starts_with("以下四条不受上面性格设定影响：\n1. "));
  EXPECT_TRUE(rules.ends_with("等对方明确答应后再说。"));
}

TEST(PersonaTest, PresetsCommandListsFourCardsInOrder) {
  const auto presets = chat::get_soul_presets();
  ASSERT_EQ(presets.size(), 4u);
  const std::vector<std::string> ids = {"tidemote", "gentle", "snarky", "calm"};
  const std::vector<std::string> names = {"潮粒", "温柔姐姐", "毒舌损友", "冷静助手"};
  for (std::size_t i = 0; i < presets.size(); ++i) {
    // The first seven characters of the serialized card are {"id":" so this pins id as the first
    // key, which a lookup by name could not show.
    EXPECT_EQ(presets[i].dump().substr(0, 7), "{\"id\":\"");
    EXPECT_EQ(presets[i]["id"], ids[i]);
    EXPECT_EQ(presets[i]["name"], names[i]);
    EXPECT_TRUE(presets[i]["text"].get<std::string>().starts_with("你是潮粒，"));
  }
  // The first card carries the default persona's text, so choosing it gives the same prompt as an
  // empty soul.
  EXPECT_EQ(presets[0]["text"], std::string(chat::default_persona()));
}

}  // namespace
}  // namespace tidemote::relay
