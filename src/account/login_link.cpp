/*
 * Runs the e-mail login as two commands. The first checks the address, posts it with the device id
 * and a time zone, and returns the ids the relay issued; the second posts those ids back and only
 * reports the status until the relay says "confirmed". A confirmed poll stores the session, saves
 * it, tells the pages, and then starts the sync hook and the usage ping. Both commands work on a
 * copy of the relay access, so the relay lock is not held during a request.
 */
#include "account/login_link.h"

#include "account/auth_status.h"
#include "account/login_address.h"
#include "account/login_replies.h"
#include "account/relay_copy.h"
#include "account/usage_ping.h"
#include "base/unicode_text.h"
#include "platform/shell.h"
#include "state/app_state.h"
#include "state/store_relay_config.h"
#include "state/sync_status.h"

namespace tidemote::account {
namespace {

std::string request_link_error(const relay::RelayError& error) {
  if (error.code == "offline") return "连不上服务器，检查网络后再试";
  return "发送失败：" + error.message;
}

std::string poll_error(const relay::RelayError& error) {
  if (error.code == "offline") return "连不上服务器，正在重试…";
  return "确认状态读失败：" + error.message;
}

// An e-mail or limits without a value is left out, not written as null. The sync part is read at
// call time.
nlohmann::ordered_json poll_result(std::string_view status, const std::optional<std::string>& email,
                                   const std::optional<relay::Limits>& limits, state::AppState& state) {
  nlohmann::ordered_json result;
  result["status"] = status;
  if (email) result["email"] = *email;
  if (limits) result["limits"] = relay::limits_json(*limits);
  result["sync"] = state::sync_status_json(state::sync_status_snapshot(state));
  return result;
}

}  // namespace

state::CommandResult auth_request_link(state::AppState& state, const std::string& email,
                                       const std::optional<std::string>& timezone) {
  const std::string address(base::trim(email));
  if (!is_login_email(address)) return std::unexpected(std::string("邮箱看起来不对，检查一下再发"));
  auto access = copy_relay_access(state);
  if (!access) return std::unexpected(access.error());

  // A missing or blank zone falls back to the machine's offset; an offset outside the table sends
  // an empty string.
  std::string zone = timezone ? std::string(base::trim(*timezone)) : std::string();
  if (zone.empty()) zone = time_zone_for_offset(state.clock.utc_offset_seconds(state.clock.now()));

  nlohmann::ordered_json body;
  body["device_id"] = access->device_id;
  body["email"] = address;
  body["os"] = "windows";
  body["timezone"] = zone;
  auto reply = call_relay_record(*access, "POST", "/v1/auth/request-link", body, read_request_link_response);
  if (!reply) return std::unexpected(request_link_error(reply.error()));
  // Absent keys read as empty text, so a reply of {} gets this far without an error; polling needs
  // both values.
  if (base::trim(reply->request_id).empty() || base::trim(reply->poll_token).empty()) {
    return std::unexpected(std::string("发送失败：服务器没给确认编号，稍后再试"));
  }
  nlohmann::ordered_json ticket;
  ticket["ok"] = reply->ok;
  ticket["request_id"] = reply->request_id;
  ticket["poll_token"] = reply->poll_token;
  ticket["expires_in"] = reply->expires_in;
  return ticket;
}

state::CommandResult auth_poll(state::AppState& state, platform::Shell& shell, const std::string& request_id,
                               const std::string& poll_token, const ThreadStart& start_ping) {
  auto access = copy_relay_access(state);
  if (!access) return std::unexpected(access.error());

  nlohmann::ordered_json body;
  body["device_id"] = access->device_id;
  body["poll_token"] = poll_token;
  body["request_id"] = request_id;
  auto reply = call_relay_record(*access, "POST", "/v1/auth/poll", body, read_poll_response);
  if (!reply) return std::unexpected(poll_error(reply.error()));
  // Every other status, the empty one included, returns before the session is touched.
  if (reply->status != "confirmed") return poll_result(reply->status, std::nullopt, reply->limits, state);
  if (!relay::has_session_token(reply->session_token)) {
    return std::unexpected(std::string("登录确认了，但没拿到登录凭证，请重新发送链接"));
  }

  const std::string email = reply->account ? reply->account->email : std::string();
  {
    // Token and e-mail change under one hold of the lock. The block ends it because
    // emit_auth_changed and start_usage_ping_if_allowed below lock relay_state again.
    auto relay_state = state.relay_state.lock();
    if (!relay_state) return std::unexpected(std::move(relay_state.error()));
    (*relay_state)->relay_config.session_token = reply->session_token;
    (*relay_state)->relay_config.account_email = email;
  }
  // Saving comes first: the status, the event, the sync and the ping follow only a successful
  // save.
  if (auto saved = state::store_relay_config(state); !saved) return std::unexpected(saved.error());
  state::set_sync_status(state, shell, "pending", "登录成功，正在同步…");
  emit_auth_changed(state, shell);
  if (state.hooks.sync_with_pull) state.hooks.sync_with_pull(shell);
  start_usage_ping_if_allowed(state, start_ping);
  // Sent again so that the pages also get the sync status as it stands after the hook.
  emit_auth_changed(state, shell);
  return poll_result("confirmed", email, reply->limits, state);
}

}  // namespace tidemote::account
