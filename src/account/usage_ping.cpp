/*
 * Decides whether a ping may go, copies what it needs and posts it on a thread of its own. The
 * settings lock is released before the relay lock is taken. The thread gets the access and the
 * time by value and so does not refer to the state.
 */
#include "account/usage_ping.h"

#include <ctime>

#include "base/json_write.h"
#include "state/app_state.h"
#include "state/relay_state.h"

namespace tidemote::account {
namespace {

constexpr std::chrono::seconds ping_limit{5};
constexpr long ping_date_offset_seconds = 8 * 3600;

std::string date_at_utc_plus_8(std::chrono::system_clock::time_point now) {
  // Shifting the seconds first makes the UTC fields read as UTC+8: 17:00 on the 1st plus 28800 s
  // is 01:00 on the 2nd.
  const std::time_t shifted = std::chrono::system_clock::to_time_t(now) + ping_date_offset_seconds;
  std::tm parts{};
  gmtime_r(&shifted, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

bool statistics_allowed(state::AppState& state) {
  auto settings = state.user_settings.lock();
  // Settings that cannot be read count as not allowed.
  if (!settings) return false;
  return (*settings)->age_confirmed && (*settings)->is_adult && (*settings)->stats_opt_in;
}

}  // namespace

nlohmann::ordered_json stats_ping_body(const relay::RelayAccess& access, std::chrono::system_clock::time_point now) {
  nlohmann::ordered_json body;
  body["device_id"] = access.device_id;
  body["event"] = "open";
  body["date"] = date_at_utc_plus_8(now);
  return body;
}

void send_stats_ping(const relay::RelayAccess& access, std::chrono::system_clock::time_point now) {
  // A client of its own (the same proxy and user agent) with a shorter limit.
  relay::ClientSettings settings = access.client.settings();
  // These limits change a local copy of the settings, so the client inside access keeps its own.
  settings.headers_timeout = ping_limit;
  settings.body_timeout = ping_limit;
  settings.read_idle_timeout = ping_limit;
  const relay::RelayClient client(settings);

  relay::HttpRequest request;
  request.method = "POST";
  request.url = relay::relay_url(access.base_url, "/v1/stats");
  relay::add_relay_headers(request, access);
  auto body = base::write_compact(stats_ping_body(access, now));
  if (!body) return;
  request.body = std::move(*body);
  if (!request.has_header("Content-Type")) request.headers.push_back({"Content-Type", "application/json"});
  (void)client.send(request);
}

void start_usage_ping_if_allowed(state::AppState& state, const ThreadStart& start_thread) {
  if (!statistics_allowed(state)) return;
  relay::RelayAccess access;
  {
    // Check and copy share one hold of the lock, so the copied session is the one that was
    // checked.
    auto relay_state = state.relay_state.lock();
    if (!relay_state || !relay::has_session_token((*relay_state)->relay_config.session_token)) return;
    access = state::relay_access(**relay_state);
  }
  const base::Clock& clock = state.clock;
  // The time is taken here, before the thread starts, so a late thread still reports the day of
  // the start or login.
  start_thread([access = std::move(access), now = clock.now()] { send_stats_ping(access, now); });
}

}  // namespace tidemote::account
