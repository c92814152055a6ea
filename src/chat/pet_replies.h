#pragma once
// What the pet says instead of a reply when the relay could not give one.
#include <string_view>

namespace tidemote::chat {

inline constexpr std::string_view login_prompt_reply = "先用邮箱登录一下，登录后就能聊啦。";

// By RelayError code: offline, too fast, quota used up, anything else.
std::string_view relay_error_reply(std::string_view code);

}  // namespace tidemote::chat
