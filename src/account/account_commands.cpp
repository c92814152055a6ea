/*
 * Connects the account functions to the command table. A handler reads its arguments from the
 * call, inside the function it hands to with_state, and passes them on with the state and, where
 * needed, the shell. An argument that cannot be read ends the command with that error before the
 * account function is reached. The table at the end pairs the command names with the handlers and
 * says where they run.
 */
#include "account/account_commands.h"

#include "account/account_session.h"
#include "account/auth_status.h"
#include "account/login_link.h"
#include "account/quota_request.h"
#include "account/relay_status.h"
#include "state/app_state.h"

namespace tidemote::account {
namespace {

using state::AppState;
using state::CommandCall;
using state::CommandResult;

CommandResult auth_request_link_command(CommandCall& call) {
  return state::with_state(call, [&](AppState& state) -> CommandResult {
    auto email = call.text("email");
    if (!email) return std::unexpected(email.error());
    // Optional, yet still checked: a failed read is returned as an error, and only a successful
    // one is unwrapped and passed on.
    auto timezone = call.optional_text("timezone");
    if (!timezone) return std::unexpected(timezone.error());
    return auth_request_link(state, *email, *timezone);
  });
}

CommandResult auth_poll_command(CommandCall& call) {
  return state::with_state(call, [&](AppState& state) -> CommandResult {
    // Read in order, so when both arguments are bad the caller gets the error for requestId.
    auto request_id = call.text("requestId");
    if (!request_id) return std::unexpected(request_id.error());
    auto poll_token = call.text("pollToken");
    if (!poll_token) return std::unexpected(poll_token.error());
    return auth_poll(state, call.shell(), *request_id, *poll_token, detached_account_threads());
  });
}

CommandResult auth_logout_command(CommandCall& call) {
  return state::with_state(call, [&](AppState& state) -> CommandResult { return auth_logout(state, call.shell()); });
}

CommandResult auth_delete_account_command(CommandCall& call) {
  return state::with_state(call,
                           [&](AppState& state) -> CommandResult { return auth_delete_account(state, call.shell()); });
}

CommandResult get_auth_status_command(CommandCall& call) {
  return state::with_state(call, [&](AppState& state) -> CommandResult { return auth_status_snapshot(state); });
}

CommandResult want_more_command(CommandCall& call) {
  return state::with_state(call, [&](AppState& state) -> CommandResult { return want_more(state); });
}

CommandResult get_relay_status_command(CommandCall& call) {
  return state::with_state(call, [&](AppState& state) -> CommandResult { return get_relay_status(state); });
}

}  // namespace

state::CommandRows account_commands() {
  // Static storage keeps the rows in place after the function returns, so a result that merely
  // refers to them stays valid. The two status reads run on the loop, the other five commands on a
  // worker. A new handler needs its row here, with that choice made.
  static constexpr state::CommandEntry rows[] = {
      {"auth_request_link", state::CommandRun::on_worker, &auth_request_link_command},
      {"auth_poll", state::CommandRun::on_worker, &auth_poll_command},
      {"auth_logout", state::CommandRun::on_worker, &auth_logout_command},
      {"auth_delete_account", state::CommandRun::on_worker, &auth_delete_account_command},
      {"get_auth_status", state::CommandRun::on_loop, &get_auth_status_command},
      {"want_more", state::CommandRun::on_worker, &want_more_command},
      {"get_relay_status", state::CommandRun::on_loop, &get_relay_status_command},
  };
  return rows;
}

}  // namespace tidemote::account
