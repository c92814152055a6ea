/*
 * Gathers the memory count, the login facts and the sync state into one object for the page.
 */
#include "account/relay_status.h"

#include "account/auth_status.h"
#include "state/app_state.h"
#include "state/sync_status.h"

namespace tidemote::account {

state::CommandResult get_relay_status(state::AppState& state) {
  // Held until return, with the relay lock taken inside it by login_facts: code holding the relay
  // lock must not wait for this one.
  auto memories = state.memory_store.lock();
  if (!memories) return std::unexpected("记忆锁失败: " + memories.error());
  const LoginFacts login = login_facts(state);
  nlohmann::ordered_json status;
  status["relay_url"] = state.effective_relay_url;
  status["is_mock_relay"] = state.is_mock_relay;
  status["memory_count"] = (*memories)->items.size();
  status["logged_in"] = login.logged_in;
  status["email"] = login.email;
  status["sync_state"] = state::sync_status_snapshot(state).state;
  return status;
}

}  // namespace tidemote::account
