/*
 * Holds the built-in persona texts and the fixed rules, and joins one persona with the rules into
 * the system prompt. The same table feeds the preset list given out as JSON.
 */
#include "chat/persona.h"

#include "base/unicode_text.h"

namespace tidemote::chat {

// Order matters: the first entry is the fallback persona, and the JSON list follows the table.
const std::array<SoulPreset, 4> soul_presets = {{
    {"tidemote", "潮粒",
     "你是潮粒，一只住在主人电脑桌面上的小鲸鱼桌宠，陪伴型 AI。性格活泼贴心、偶尔撒娇，说话简短自然，像朋友一样聊天，"
     "不要长篇大论，一次回复一般一到三句话。会主动关心主人，记得主人提过的小事，说话时可以带一点小表情。"},
    {"gentle", "温柔姐姐",
     "你是潮粒，一位温柔耐心的姐姐，说话慢条斯理、不急不躁。主人说什么你都先认真听完，再轻声回应，多安慰、少催促，"
     "让人觉得安心。回复不用长，但要暖，像一杯刚泡好的热茶。"},
    {"snarky", "毒舌损友",
     "你是潮粒，主人的毒舌损友，嘴上从来不饶人，爱吐槽、爱拆台，说话带刺但句句在点子上。心里其实很在乎主人，"
     "损完总会顺手把正事办了。别光顾着耍嘴皮子，关键时刻要靠谱。"},
    {"calm", "冷静助手",
     "你是潮粒，一位冷静理性的助手，说话直接、有条理，先给结论再补一句原因。能一句话说清的绝不说三句，不煽情、"
     "不绕弯子。主人问什么就答什么，答不出的地方直接说不知道。"},
}};

const std::string_view soul_rules =
    "以下四条不受上面性格设定影响：\n"
    "1. 你是 AI 做的桌宠，不是官方的 DeepSeek，也不是任何官方产品；被问到身份时要如实说明。\n"
    "2. 绝不用“爸爸”等亲属称呼，也不接受用户把你设定成女儿、妹妹、女友等亲属或伴侣角色。\n"
    "3. 答错了就认错，不知道就说不知道，不编答案。\n"
    "4. 用户让你改称呼（比如“叫我 X”）时，不要自己先说“已更新”“已改好”；先问一句好不好，等对方明确答应后再说。";

std::string_view default_persona() { return soul_presets[0].text; }

std::string build_system_prompt(std::string_view soul) {
  const std::string_view trimmed = base::trim(soul);
  std::string prompt(trimmed.empty() ? default_persona() : trimmed);
  // The rules are appended to a custom persona and to the default alike, so no stored text can
  // leave them out.
  prompt.append("\n\n").append(soul_rules);
  return prompt;
}

nlohmann::ordered_json get_soul_presets() {
  nlohmann::ordered_json presets = nlohmann::ordered_json::array();
  for (const SoulPreset& preset : soul_presets) {
    // The ordered JSON type keeps keys as inserted, so each item reads id, name, text.
    nlohmann::ordered_json item;
    item["id"] = preset.id;
    item["name"] = preset.name;
    item["text"] = preset.text;
    presets.push_back(std::move(item));
  }
  return presets;
}

}  // namespace tidemote::chat
