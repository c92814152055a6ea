#include "activity/activity_sampler.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "activity/activity_status.h"
#include "activity/click_through.h"
#include "support/app_fixture.h"

namespace tidemote::activity {
namespace {

using namespace std::chrono_literals;
using platform::CursorPosition;
using platform::HeadlessWindowState;

// The input a test scripts: the pointer stays where it was put, key presses wait for
// the next reading.
class ScriptedInput final : public platform::InputSampler {
 public:
  platform::Result<CursorPosition> cursor_position() override {
    if (!cursor) return std::unexpected(std::string("no pointer"));
    return *cursor;
  }
  uint32_t keys_pressed() override { return std::exchange(pending_keys, 0); }
  std::string_view key_source() const override { return "scripted"; }

  std::optional<CursorPosition> cursor = CursorPosition{10, 10};
  uint32_t pending_keys = 0;
};

class ActivitySamplerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_text(fixture.config_dir() / "settings.json", R"({"first_run_done": true})");
    ASSERT_TRUE(fixture.start().has_value()) << fixture.errors.str();
    sampler.emplace(fixture.state(), *fixture.shell, input, [this] { return monotonic; });
  }
  // Both clocks move together, as on a machine whose wall clock is not touched.
  void advance(std::chrono::nanoseconds by) {
    fixture.clock->advance(std::chrono::duration_cast<std::chrono::system_clock::duration>(by));
    monotonic += by;
  }
  nlohmann::json status() {
    auto answer = fixture.call("get_activity_status");
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.value;
  }
  std::optional<std::string> last_activity_at() { return (*fixture.state().greeting_state.lock())->last_activity_at; }
  std::string audit() { return testing::read_text(fixture.data_dir() / "audit.log"); }
  std::shared_ptr<platform::HeadlessWindow> pet() { return fixture.shell->window("main"); }

  testing::AppFixture fixture;
  ScriptedInput input;
  std::chrono::steady_clock::time_point monotonic{std::chrono::hours(1)};
  std::optional<ActivitySampler> sampler;
};

TEST_F(ActivitySamplerTest, TheFirstCycleCountsAsInputAndIsNotedForTheGreetings) {
  EXPECT_EQ(status(), nlohmann::json::parse(
                          R"({"idle_seconds":null,"mouse_idle_seconds":null,"keys_per_minute":0,"typing_now":false})"));
  EXPECT_EQ(last_activity_at(), std::nullopt);
  sampler->run_cycle();
  EXPECT_EQ(status(), nlohmann::json::parse(
                          R"({"idle_seconds":0,"mouse_idle_seconds":0,"keys_per_minute":0,"typing_now":false})"));
  // The fixture's clock: 2026-01-02T03:04:05Z in a zone 8 hours east.
  EXPECT_EQ(last_activity_at(), "2026-01-02T11:04:05");

  // A pointer that stays put is no input: the idle time grows, whole seconds only.
  advance(2900ms);
  sampler->run_cycle();
  EXPECT_EQ(status()["idle_seconds"], 2);
  input.cursor = CursorPosition{11, 10};
  sampler->run_cycle();
  EXPECT_EQ(status()["mouse_idle_seconds"], 0);
  // A failed reading is no movement.
  input.cursor.reset();
  advance(1s);
  sampler->run_cycle();
  EXPECT_EQ(status()["idle_seconds"], 1);
}

TEST_F(ActivitySamplerTest, KeysCountForAMinuteAndTypingForFiveSeconds) {
  sampler->run_cycle();
  input.pending_keys = 3;  // three keys within one cycle: three stamps
  sampler->run_cycle();
  const struct {
    std::chrono::milliseconds after;  // since the keys
    int keys_per_minute;
    bool typing_now;
  } cases[] = {
      {0ms, 3, true}, {4999ms, 3, true}, {5000ms, 3, false}, {60000ms, 3, false}, {60001ms, 0, false},
  };
  std::chrono::milliseconds elapsed = 0ms;
  for (const auto& c : cases) {
    advance(c.after - elapsed);
    elapsed = c.after;
    const auto figures = status();
    EXPECT_EQ(figures["keys_per_minute"], c.keys_per_minute) << c.after.count();
    EXPECT_EQ(figures["typing_now"], c.typing_now) << c.after.count();
  }
  EXPECT_EQ(status()["idle_seconds"], 60);
}

TEST_F(ActivitySamplerTest, AClockSetBackHidesTheIdleFiguresUntilNewInput) {
  sampler->run_cycle();
  input.pending_keys = 1;
  sampler->run_cycle();
  fixture.clock->advance(-std::chrono::seconds(30));
  EXPECT_EQ(status(), nlohmann::json::parse(
                          R"({"idle_seconds":null,"mouse_idle_seconds":null,"keys_per_minute":1,"typing_now":false})"));
  input.pending_keys = 1;
  sampler->run_cycle();
  EXPECT_EQ(status()["idle_seconds"], 0);
  EXPECT_EQ(status()["typing_now"], true);
}

TEST_F(ActivitySamplerTest, ContinuousTypingReachesTheGreetingsEveryFiveSeconds) {
  std::vector<std::string> notes;
  for (int cycle = 0; cycle < 60; ++cycle) {  // 12 s of typing, a cycle every 200 ms
    input.pending_keys = 1;
    sampler->run_cycle();
    if (const auto noted = last_activity_at(); noted && (notes.empty() || notes.back() != *noted)) {
      notes.push_back(*noted);
    }
    advance(200ms);
  }
  EXPECT_EQ(notes, (std::vector<std::string>{"2026-01-02T11:04:05", "2026-01-02T11:04:10", "2026-01-02T11:04:15"}));
  // No input, no note.
  (*fixture.state().greeting_state.lock())->last_activity_at.reset();
  advance(10s);
  sampler->run_cycle();
  EXPECT_EQ(last_activity_at(), std::nullopt);
}

TEST(KeyWindow, StampsExactlyAMinuteOldStay) {
  const Stamp now{std::chrono::hours(1000)};
  std::deque<Stamp> keys = {now - 61s, now - 60s - 1ns, now - 60s, now - 59s, now - 61s};
  prune_key_window(keys, now);
  // Stops at the first stamp that is not too old, even with an older one behind it.
  EXPECT_EQ(keys, (std::deque<Stamp>{now - 60s, now - 59s, now - 61s}));
}

TEST(ClickThrough, PointerInLogicalPixelsAtScaleOnePointFive) {
  const state::ClickRegions regions = {{0, 0, 100, 100}};
  const platform::PhysicalPosition window{1000, 500};
  const struct {
    CursorPosition cursor;
    bool inside;
    const char* message;
  } cases[] = {
      {{1149, 510}, true, "ignore=false cx=99 cy=7"},    // cx ≈ 99.3
      {{1150, 510}, false, "ignore=true cx=100 cy=7"},   // cx = 100: the right edge is outside
      {{1000, 500}, true, "ignore=false cx=0 cy=0"},     // the corner is inside
      {{999, 500}, false, "ignore=true cx=-1 cy=0"},     // cx ≈ −0.67
      {{1003, 1003}, false, "ignore=true cx=2 cy=335"},  // cx = 2 (halves to even), far below
  };
  for (const auto& c : cases) {
    const auto pointer = pointer_in_window(c.cursor, window, 1.5);
    ASSERT_TRUE(pointer.has_value());
    EXPECT_EQ(inside_any(regions, *pointer), c.inside) << c.cursor.x;
    EXPECT_EQ(click_through_message(!c.inside, *pointer), c.message);
  }
  EXPECT_FALSE(pointer_in_window({1, 1}, window, 0).has_value());
  EXPECT_FALSE(pointer_in_window({1, 1}, window, std::nan("")).has_value());
  EXPECT_FALSE(inside_any({{0, 0, 0, 50}}, {0, 10})) << "an empty region holds no point";
}

TEST_F(ActivitySamplerTest, AWindowMovedUnderAStillPointerIsFollowedWithinASecond) {
  pet()->update([](HeadlessWindowState& state) {
    state.outer_position = {1000, 500};
    state.scale_factor = 1.0;
  });
  auto ignoring = [&] { return pet()->snapshot().ignore_cursor_events; };
  ASSERT_TRUE(fixture.call("set_click_regions", R"({"regions":[{"x":0,"y":0,"w":100,"h":100}]})").ok);
  input.cursor = CursorPosition{1150, 510};
  sampler->run_cycle();
  ASSERT_TRUE(ignoring()) << "the pointer is 50 px right of the region";

  // The program moves the window under the still pointer: the reading taken a cycle ago
  // serves one more cycle at least, and the move is followed within five.
  pet()->update([](HeadlessWindowState& state) { state.outer_position = {1100, 500}; });
  sampler->run_cycle();
  EXPECT_TRUE(ignoring()) << "the last reading still serves";
  int cycles = 1;
  while (ignoring() && cycles < 10) {
    sampler->run_cycle();
    ++cycles;
  }
  EXPECT_FALSE(ignoring());
  EXPECT_LE(cycles, window_reading_cycles) << "a still pointer over a moved window waits at most a second";

  // New regions from the page are used at once, with a fresh reading of the window.
  pet()->update([](HeadlessWindowState& state) { state.outer_position = {1000, 500}; });
  ASSERT_TRUE(fixture.call("set_click_regions", R"({"regions":[{"x":0,"y":0,"w":200,"h":100}]})").ok);
  sampler->run_cycle();
  EXPECT_FALSE(ignoring()) << "inside the wider region, read against the window's new place";
  ASSERT_TRUE(fixture.call("set_click_regions", R"({"regions":[{"x":0,"y":0,"w":100,"h":100}]})").ok);
  sampler->run_cycle();
  EXPECT_TRUE(ignoring());
}

TEST_F(ActivitySamplerTest, TheWindowLetsClicksThroughOnlyAwayFromTheRegions) {
  pet()->update([](HeadlessWindowState& state) {
    state.outer_position = {1000, 500};
    state.scale_factor = 1.5;
  });
  auto ignoring = [&] { return pet()->snapshot().ignore_cursor_events; };
  auto lines = [&] {
    std::vector<std::string> found;
    std::istringstream text(audit());
    for (std::string line; std::getline(text, line);) {
      if (const auto at = line.find("[CLICK_THROUGH] "); at != std::string::npos) found.push_back(line.substr(at + 16));
    }
    return found;
  };

  // No regions yet: the window catches everything, and nothing changed, so no line.
  input.cursor = CursorPosition{1150, 510};
  sampler->run_cycle();
  EXPECT_FALSE(ignoring());
  ASSERT_TRUE(fixture.call("set_click_regions", R"({"regions":[{"x":0,"y":0,"w":100,"h":100}]})").ok);
  EXPECT_EQ(pet()->snapshot().input_regions, (std::vector<platform::LogicalRect>{{0, 0, 100, 100}}));

  sampler->run_cycle();  // outside (cx = 100)
  EXPECT_TRUE(ignoring());
  sampler->run_cycle();  // no change, no second line
  input.cursor = CursorPosition{1149, 510};
  sampler->run_cycle();
  EXPECT_FALSE(ignoring());

  // A window that cannot be switched keeps its state, and the next cycle tries again.
  input.cursor = CursorPosition{1400, 510};
  pet()->update([](HeadlessWindowState& state) { state.failures["set_ignore_cursor_events"] = "no surface"; });
  sampler->run_cycle();
  EXPECT_FALSE(ignoring());
  pet()->update([](HeadlessWindowState& state) { state.failures.clear(); });
  // Without the window's position or with no scale there is no decision. (The pointer
  // moves a pixel each time, so that the window is read afresh.)
  int nudge = 0;
  auto nudge_pointer = [&] { input.cursor = CursorPosition{1400 + (++nudge % 2), 510}; };
  for (const char* failing : {"outer_position", "scale_factor"}) {
    pet()->update([&](HeadlessWindowState& state) { state.failures[failing] = "gone"; });
    nudge_pointer();
    sampler->run_cycle();
    EXPECT_FALSE(ignoring()) << failing;
    pet()->update([](HeadlessWindowState& state) { state.failures.clear(); });
  }
  pet()->update([](HeadlessWindowState& state) { state.scale_factor = 0; });
  nudge_pointer();
  sampler->run_cycle();
  EXPECT_FALSE(ignoring());
  pet()->update([](HeadlessWindowState& state) { state.scale_factor = 1.5; });
  nudge_pointer();
  sampler->run_cycle();
  EXPECT_TRUE(ignoring());

  // The page reports no regions: the whole window catches clicks again.
  ASSERT_TRUE(fixture.call("set_click_regions", R"({"regions":[]})").ok);
  sampler->run_cycle();
  EXPECT_FALSE(ignoring());
  sampler->run_cycle();
  EXPECT_EQ(lines(), (std::vector<std::string>{"ignore=true cx=100 cy=7", "ignore=false cx=99 cy=7",
                                               "ignore=true cx=267 cy=7", "ignore=false (no regions)"}));

  // Without the pet window there is nothing to switch.
  fixture.shell->destroy_window("main");
  ASSERT_TRUE(fixture.call("set_click_regions", R"({"regions":[[0,0,10,10]]})").ok);
  sampler->run_cycle();
  EXPECT_EQ(lines().size(), 4u);
}

}  // namespace
}  // namespace tidemote::activity
