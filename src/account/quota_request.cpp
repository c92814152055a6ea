#include "account/quota_request.h"

#include "account/relay_copy.h"
#include "state/app_state.h"

namespace tidemote::account {

state::CommandResult want_more(state::AppState& state) {
  auto access = copy_relay_access(state);
  if (!access) return std::unexpected(access.error());
  if (!relay::has_session_token(access->session_token)) return std::unexpected(std::string("先登录再点哦"));
  // The relay could not tell whose wish it is: the token is never sent there.
  if (relay::withholds_session_token(*access)) {
    return std::unexpected(std::string("中继地址没用 https，登录凭证不能明着传过去，换成 https 的地址再点"));
  }
  auto sent = relay::call_relay_json(*access, "POST", "/v1/want-more", nlohmann::ordered_json::object());
  if (!sent) {
    if (sent.error().code == "offline") return std::unexpected(std::string("连不上服务器，稍后再试"));
    return std::unexpected("没记上：" + sent.error().message);
  }
  return nlohmann::ordered_json(nullptr);
}

}  // namespace tidemote::account
