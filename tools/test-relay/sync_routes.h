#pragma once
// Control routes for the cloud state that the test relay keeps per account, so
// tests can set up what "another device" stored and read what was uploaded.
#include <httplib.h>

#include "relay_accounts.h"

namespace tidemote::test_relay {

// GET /control/cloud?email=...  -> {"revision", "updated_at", "state"}
// POST /control/cloud {"email", "revision", "state"} replaces it.
void install_sync_control_routes(httplib::Server& server, RelayAccounts& accounts);

}  // namespace tidemote::test_relay
