#pragma once
// The pet's character: four built-in personas, the rules no persona can override,
// and the system prompt made of the two.
#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tidemote::chat {

struct SoulPreset {
  std::string_view id;    // also the settings value `soul_preset` of this card
  std::string_view name;  // the card's label
  std::string_view text;  // the persona itself
};

extern const std::array<SoulPreset, 4> soul_presets;

// Used whenever the stored persona is blank: the text of the "tidemote" preset.
std::string_view default_persona();

// Five lines joined by line feeds, no line feed after the last.
extern const std::string_view soul_rules;

// The stored persona trimmed (or the default one when blank), an empty line, the rules.
std::string build_system_prompt(std::string_view soul);

// Command: the presets in table order, each {id, name, text}.
nlohmann::ordered_json get_soul_presets();

}  // namespace tidemote::chat
