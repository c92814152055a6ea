#pragma once
// The sentences the pet greets with: chosen by kind, time of day and how many
// greetings were already given today, with the user's name put in.
#include <cstdint>
#include <string>
#include <string_view>

#include "greetings/greeting_kind.h"

namespace tidemote::state {
struct AppState;
}

namespace tidemote::greetings {

inline constexpr std::string_view default_greeting_name = "主人";
inline constexpr std::string_view first_hello_tail = "你好呀，我是潮粒，以后就住在你的桌面上啦～";

// `second_of_day` is local seconds since midnight; `count` the greetings already
// given today. Pure: no lock, no state, no clock.
std::string compose_greeting(GreetingKind kind, int second_of_day, uint32_t count, std::string_view nickname);

// What an ordinary greeting would say now; changes nothing. Takes the settings lock
// and then the greeting lock, never both at once; a failed lock gives the default
// name or a count of 0.
std::string greeting_preview(state::AppState& state);

}  // namespace tidemote::greetings
