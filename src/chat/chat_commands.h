#pragma once
// The chat feature's rows of the command table: the chat message, the persona
// presets and the chat history.
#include "state/command_entry.h"

namespace tidemote::chat {

state::CommandRows chat_commands();

}  // namespace tidemote::chat
