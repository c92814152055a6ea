#pragma once
// Small commands of the shell itself: the intro, the nickname and the page logs.
#include "state/command_entry.h"

namespace tidemote::app {

using state::CommandCall;
using state::CommandResult;

inline constexpr const char* intro_template =
    "你好呀{name}，我是潮粒，一只住在你桌面上的小鲸鱼。我是 AI 做的桌宠，不是官方的 DeepSeek，也不是任何官方产品。"
    "想聊什么都可以，短短地说，我都听着。";

CommandResult get_intro(CommandCall& call);
CommandResult get_nickname(CommandCall& call);
CommandResult log_frontend(CommandCall& call);
CommandResult log_bootstrap(CommandCall& call);

// The rows of the greeting-text and log commands.
state::CommandRows general_commands();

}  // namespace tidemote::app
