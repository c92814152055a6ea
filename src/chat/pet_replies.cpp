/*
 * Picks a fixed line by exact, case-sensitive code; an unknown or empty code gets the last one.
 */
#include "chat/pet_replies.h"

namespace tidemote::chat {

std::string_view relay_error_reply(std::string_view code) {
  if (code == "offline") return "哎呀，我现在连不上中继啦，主人稍等一下再和我说，好不好？";
  if (code == "rate_limited") return "我刚才说得太快啦，歇一小会儿再聊，好不好？";
  if (code == "daily_quota_exceeded") return "主人，我今天的话已经说满啦，明天再来找我玩，好不好？";
  return "刚才那句没听清，主人再说一次，好不好？";
}

}  // namespace tidemote::chat
