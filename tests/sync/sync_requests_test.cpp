/*
 * Drives sync requests on a simulated device against a test relay and checks the debounce, the
 * status events and the texts that failures turn into. A request announces "pending" and starts a
 * thread through the device's starter; join_all waits for those threads and returns how many there
 * were, after which uploads can be counted without a race. Commands reach the same path through
 * the device's own debounce time. The last two tests call the failure report and the status setter
 * directly, with no sync run between.
 */
#include "sync/sync_requests.h"

#include <gtest/gtest.h>

#include "state/app_state.h"
#include "state/names.h"
#include "support/bounded_wait.h"
#include "support/sync_device.h"

namespace tidemote::sync {
namespace {

using namespace std::chrono_literals;

class SyncRequestTest : public ::testing::Test {
 protected:
  // The relay is declared before the device, which is built from it and is destroyed first.
  testing::TestRelayFixture relay;
  testing::SyncDevice device{relay, "token-1"};

  // Picks out the PUT requests, because a run that pulls sends its request to the same route.
  std::size_t uploads() {
    std::size_t count = 0;
    for (const auto& request : relay.requests_to("/v1/sync")) count += request.method == "PUT" ? 1 : 0;
    return count;
  }
  std::vector<platform::CapturedEvent> statuses() {
    return device.shell().events_named(state::event_name::sync_status);
  }
  void request(std::chrono::milliseconds delay) {
    request_sync(device.state(), device.shell(), SyncRequestTiming{delay, device.sync_threads.starter()});
  }
};

TEST_F(SyncRequestTest, ABurstOfChangesMakesOneSyncAfterTheLastOne) {
  for (int i = 0; i < 3; ++i) {
    // The requests come 50 ms apart with a delay of 1000 ms, so each new one arrives while the
    // earlier ones still wait. Each has its own thread and its own "pending" event, but a thread
    // that finds a newer request must end without syncing.
    request(1000ms);
    std::this_thread::sleep_for(50ms);
  }
  const auto pending = statuses();
  ASSERT_EQ(pending.size(), 3u);
  for (const auto& event : pending) {
    EXPECT_EQ(event.payload["state"], "pending");
    EXPECT_EQ(event.payload["message"], "待同步…");
  }
  EXPECT_EQ(device.sync_threads.join_all(), 3u);
  EXPECT_EQ(uploads(), 1u);
  const auto all = statuses();
  // Three "pending" events, then "syncing" and "synced" from the single run.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[3].payload["state"], "syncing");
  EXPECT_EQ(all[4].payload["state"], "synced");
  EXPECT_EQ(all[4].payload["revision"], 1);
}

TEST_F(SyncRequestTest, TheRealDelayIsThreeSecondsAfterTheLastChange) {
  request(sync_debounce_delay);
  std::this_thread::sleep_for(200ms);
  request(sync_debounce_delay);
  // The check comes about 2.5 seconds after the second request, so a clearly shorter delay would
  // be noticed. The wait below is generous, to allow for a slow machine.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(uploads(), 0u) << "a sync ran before three seconds had passed since the last change";
  ASSERT_TRUE(testing::wait_until(
      "the sync three seconds after the last change", [&] { return uploads() == 1; }, 10000ms));
  // The first request's thread may still be running; joining it before the second count shows that
  // it doesn't upload as well.
  device.sync_threads.join_all();
  EXPECT_EQ(uploads(), 1u);
}

TEST_F(SyncRequestTest, CommandsThatChangeSyncedDataAskForASync) {
  struct Case {
    const char* command;
    const char* args;
  };
  const Case cases[] = {
      {"clear_chat_history", "{}"},
      {"clear_memories", "{}"},
      {"save_settings", R"({"settings":{"nickname":"小鲸"}})"},
  };
  device.debounce = 1000ms;  // the check below comes well before the sync
  for (const Case& c : cases) {
    device.shell().clear_events();
    ASSERT_TRUE(device.call(c.command, c.args).ok) << c.command;
    ASSERT_EQ(statuses().size(), 1u) << c.command;
    EXPECT_EQ(statuses()[0].payload["message"], "待同步…") << c.command;
    // The run has to end here, or its "syncing" and "synced" events could land among those of the
    // next command.
    device.sync_threads.join_all();
  }
}

TEST_F(SyncRequestTest, LoggedOutNothingHappens) {
  for (const char* token : {"", "   "}) {
    {
      // The inner braces release the relay state before the request, which has to look at the
      // token. A blank token counts as logged out just like an empty one.
      auto relay_state = device.state().relay_state.lock();
      (*relay_state)->relay_config.session_token = token;
    }
    request(10ms);
  }
  {
    auto relay_state = device.state().relay_state.lock();
    (*relay_state)->relay_config.session_token.reset();
  }
  request(10ms);
  // No thread was started at all, so nothing is left waiting that could sync after a later login.
  EXPECT_EQ(device.sync_threads.join_all(), 0u);
  EXPECT_TRUE(statuses().empty());
  EXPECT_TRUE(relay.requests_to("/v1/sync").empty());
}

TEST_F(SyncRequestTest, FailuresBecomeAStatusAndAText) {
  struct Case {
    const char* name;
    relay::RelayError error;
    const char* state;
    const char* message;
    const char* text;
    int expiries;
  };
  // expiries is a running total over the rows, which makes their order matter: 0, then 1 and 2 for
  // the two expired sessions, still 2 after the plain relay error. Status 401 outweighs the code
  // "offline". The two expiry rows expect the "offline" status that the first row left behind.
  const Case cases[] = {
      {"offline", {"offline", "连不上", {}, {}, {}}, "offline", "未同步，联网后自动同步", "离线，未同步", 0},
      {"offline but 401",
       {"offline", "x", {}, 401, {}},
       "offline",
       "未同步，联网后自动同步",
       "登录已过期，请重新登录",
       1},
      {"auth_required",
       {"auth_required", "x", {}, 403, {}},
       "offline",
       "未同步，联网后自动同步",
       "登录已过期，请重新登录",
       2},
      {"relay_error",
       {"relay_error", "HTTP 500", {}, 500, {}},
       "pending",
       "未同步，稍后自动重试",
       "同步失败：HTTP 500",
       2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(report_sync_failure(device.state(), device.shell(), c.error, std::string("sess-a")), c.text) << c.name;
    // The session handler (stubbed here) sets its own status; the others set theirs.
    const state::SyncStatus status = state::sync_status_snapshot(device.state());
    EXPECT_EQ(status.state, c.state) << c.name;
    EXPECT_EQ(status.message, c.message) << c.name;
    EXPECT_EQ(device.session_expiries.load(), c.expiries) << c.name;
  }
}

TEST_F(SyncRequestTest, StatusCarriesTheRevisionAndKeepsTheLastSyncTime) {
  {
    auto relay_state = device.state().relay_state.lock();
    (*relay_state)->relay_config.sync_revision = 9;
  }
  state::set_sync_status(device.state(), device.shell(), "synced", "已同步");
  // The clock moves on a minute so that a status which wrongly took the current time would show
  // 03:05:05 instead of the time of the last success.
  device.app.clock->advance(std::chrono::seconds(60));
  state::set_sync_status(device.state(), device.shell(), "offline", "未同步，联网后自动同步");
  const auto all = statuses();
  ASSERT_EQ(all.size(), 2u);
  // Comparing the dumped text also fixes the order of the keys.
  EXPECT_EQ(all[0].payload.dump(),
            R"({"state":"synced","revision":9,"last_synced_at":"2026-01-02T03:04:05Z","message":"已同步","merged":false})");
  EXPECT_EQ(all[1].payload["last_synced_at"], "2026-01-02T03:04:05Z");
  EXPECT_EQ(all[1].payload["revision"], 9);
}

}  // namespace
}  // namespace tidemote::sync
