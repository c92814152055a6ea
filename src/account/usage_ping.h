#pragma once
// The usage ping: one "open" event per start or login to "/v1/stats", only when the
// user allowed statistics. It has its own client with a 5-second limit, and every
// failure is silent: the program behaves the same whether the relay got it or not.
#include <chrono>

#include <nlohmann/json.hpp>

#include "account/thread_start.h"
#include "relay/relay_request.h"

namespace tidemote::state {
struct AppState;
}

namespace tidemote::account {

// {device_id, event "open", date}: the date at UTC+08:00, whatever the local zone.
nlohmann::ordered_json stats_ping_body(const relay::RelayAccess& access, std::chrono::system_clock::time_point now);

// Sends the ping once with `access`; the reply is dropped unread.
void send_stats_ping(const relay::RelayAccess& access, std::chrono::system_clock::time_point now);

// Starts a ping thread when statistics are allowed and a session is stored; each
// lock is taken alone, and an unusable one means no ping.
void start_usage_ping_if_allowed(state::AppState& state, const ThreadStart& start_thread);

}  // namespace tidemote::account
