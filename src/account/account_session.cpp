#include "account/account_session.h"

#include "account/auth_status.h"
#include "account/relay_copy.h"
#include "platform/shell.h"
#include "state/app_state.h"
#include "state/session_end.h"
#include "state/store_relay_config.h"
#include "state/sync_status.h"

namespace tidemote::account {
namespace {

// Clears the stored session whatever it holds (an unusable lock is left alone).
void clear_stored_session(state::AppState& state) {
  if (auto relay_state = state.relay_state.lock()) state::clear_session((*relay_state)->relay_config);
}

}  // namespace

state::CommandResult auth_logout(state::AppState& state, platform::Shell& shell) {
  auto access = copy_relay_access(state);
  if (!access) return std::unexpected(access.error());
  if (relay::has_session_token(access->session_token)) {
    (void)relay::call_relay_json(*access, "POST", "/v1/auth/logout", nlohmann::ordered_json::object());
  }
  clear_stored_session(state);
  if (auto saved = state::store_relay_config(state); !saved) return std::unexpected(saved.error());
  state::set_sync_status(state, shell, "not_logged_in", "已退出登录");
  emit_auth_changed(state, shell);
  return auth_status_snapshot(state);
}

state::CommandResult auth_delete_account(state::AppState& state, platform::Shell& shell) {
  auto access = copy_relay_access(state);
  if (!access) return std::unexpected(access.error());
  if (!relay::has_session_token(access->session_token)) {
    return std::unexpected(std::string("还没登录，没有可注销的账号"));
  }
  // The relay could not tell whose account to delete: the token is never sent there.
  if (relay::withholds_session_token(*access)) {
    return std::unexpected(std::string("中继地址没用 https，登录凭证不能明着传过去，换成 https 的地址再注销"));
  }
  auto deleted = relay::call_relay_json(*access, "DELETE", "/v1/account", std::nullopt);
  if (!deleted) {
    const relay::RelayError& error = deleted.error();
    if (error.code == "auth_required" || error.http_status == 401) {
      handle_session_expired(state, shell, relay::token_sent(*access));
      return std::unexpected(std::string("登录已过期，请重新登录后再注销"));
    }
    if (error.code == "offline") return std::unexpected(std::string("连不上服务器，账号还没注销，联网后再试"));
    return std::unexpected("注销失败：" + error.message);
  }
  clear_stored_session(state);
  if (auto saved = state::store_relay_config(state); !saved) return std::unexpected(saved.error());
  state::set_sync_status(state, shell, "not_logged_in", "账号已注销，云端数据已删除");
  emit_auth_changed(state, shell);
  return auth_status_snapshot(state);
}

void handle_session_expired(state::AppState& state, platform::Shell& shell,
                            const std::optional<std::string>& token_sent) {
  // With the relay lock unusable nothing can be cleared or saved, but the session the
  // request sent has still ended: the pages learn it all the same.
  if (state::clear_session_if_still(state, token_sent) == state::SessionClearing::kept) return;
  (void)state::store_relay_config(state);
  state::set_sync_status(state, shell, "not_logged_in", "登录已过期，请重新登录");
  emit_auth_changed(state, shell);
}

}  // namespace tidemote::account
