#pragma once
// What the pet says instead of a reply when the relay could not give one.
#include <string_view>

namespace tidemote::chat {

inline constexpr std::string_view login_prompt_reply = "先用邮箱登录一下，登录后就能聊啦。";

// The relay address is plain http to another host, where the login token is never sent.
inline constexpr std::string_view insecure_relay_reply =
    "主人，这个中继地址没用 https，我不敢把登录凭证明着传过去，换成 https 的地址再来找我聊吧，好不好？";
inline constexpr std::string_view insecure_relay_code = "insecure_relay";

// By RelayError code: offline, too fast, quota used up, anything else.
std::string_view relay_error_reply(std::string_view code);

}  // namespace tidemote::chat
