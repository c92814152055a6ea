#pragma once
// Ending a login on this machine. An answer that says "session expired" speaks only
// for the token its request carried: it ends the session only while that token is
// still the stored one, so a late answer never logs out a newer login, and an
// answer to a request that carried no token never logs out anyone.
#include <optional>
#include <string>

#include "store/relay_config.h"

namespace tidemote::state {

struct AppState;

// Empties the session token and the account e-mail and starts the sync revision over.
void clear_session(store::RelayConfig& config);

enum class SessionClearing {
  cleared,
  kept,  // no token was sent, or a newer one is stored
  // A token was sent, but the relay lock is unusable: nothing can be cleared, nor
  // told apart from a newer login.
  lock_unusable,
};

// Under the relay lock: clears the session when `token_sent` is a token and still the
// stored one.
SessionClearing clear_session_if_still(AppState& state, const std::optional<std::string>& token_sent);

}  // namespace tidemote::state
