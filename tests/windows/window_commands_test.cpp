/*
 * Drives the window commands through a started AppFixture with headless windows, and calls the
 * geometry helpers directly. The usual path is that place() or update() sets the window's state,
 * fixture.call() sends a command with JSON arguments, and the outcome is read from a window
 * snapshot, the emitted events, the stored click regions or audit.log. SetUp has to run first,
 * because it starts the app and empties the event list that later counts rely on. Window state and
 * saved settings carry over between the calls of one test, so the order of steps inside a test
 * matters.
 */
#include <gtest/gtest.h>
#include <thread>

#include "support/app_fixture.h"
#include "windows/window_commands.h"
#include "windows/window_geometry.h"

namespace tidemote::app {
namespace {

using platform::HeadlessWindowState;
using platform::Monitor;
using platform::PhysicalPosition;
using testing::AppFixture;

// GoogleTest builds a new object of this class for each TEST_F, so a window moved, zoomed or
// destroyed in one test does not reach the next.
class WindowCommands : public ::testing::Test {
 protected:
  // The environment variable and settings.json are in place before start(), so the app comes up
  // with them. A fatal assertion here makes GoogleTest skip the test body, which would otherwise
  // use an app that did not start. Clearing the events last lets tests compare exact event counts
  // without those from startup.
  void SetUp() override {
    fixture.variables["XDG_CONFIG_HOME"] = (fixture.home / "home/.config").string();
    testing::write_text(fixture.config_dir() / "settings.json", R"({"first_run_done": true})");
    ASSERT_TRUE(fixture.start().has_value());
    fixture.shell->clear_events();
  }
  // Looks the window up on every call instead of keeping a pointer. Once "main" is destroyed or
  // closed the lookup gives null, so tests must not dereference the result after that.
  std::shared_ptr<platform::HeadlessWindow> main() { return fixture.shell->window("main"); }
  // Sets position, scale and monitor in a single update, so no command sees a half-placed window.
  // The size is left as it was.
  void place(PhysicalPosition position, double scale, Monitor monitor) {
    main()->update([&](HeadlessWindowState& state) {
      state.outer_position = position;
      state.scale_factor = scale;
      state.monitor = monitor;
    });
  }
  AppFixture fixture;
};

// The right and bottom limits are the monitor's far edge minus the window's size: 1920 + 1920 -
// 360 = 3480 and 1080 - 520 = 560. For the 4000 wide window that limit is -160, left of the
// monitor, so the left edge has to be applied last to give 1920.
TEST(WindowGeometry, ClampKeepsTheWindowOnItsMonitor) {
  struct Case {
    PhysicalPosition window;
    int32_t width, height;
    PhysicalPosition expected;
  };
  const Monitor monitor{{1920, 0}, {1920, 1080}, 1.0, std::nullopt, {1920, 0}, {1920, 1080}};
  const Case cases[] = {
      {{2000, 100}, 360, 520, {2000, 100}},  // inside: unchanged
      {{3700, 900}, 360, 520, {3480, 560}},  // beyond right and bottom: pulled back
      {{1000, -50}, 360, 520, {1920, 0}},    // beyond left and top
      {{3000, 500}, 4000, 2000, {1920, 0}},  // larger than the monitor: left and top win
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows::clamp_to_monitor(c.window, c.width, c.height, monitor), c.expected)
        << c.window.x << ',' << c.window.y;
  }
  // Conversion to pixels truncates toward zero, saturates at the largest int32_t and turns NaN
  // into 0, since casting such values directly would be undefined behaviour.
  EXPECT_EQ(windows::to_physical_pixels(539.9), 539);
  EXPECT_EQ(windows::to_physical_pixels(-0.7), 0);
  EXPECT_EQ(windows::to_physical_pixels(1e20), 2147483647);
  EXPECT_EQ(windows::to_physical_pixels(std::nan("")), 0);
}

TEST_F(WindowCommands, ChatOpensLargeAndClosesBackOnTheMonitor) {
  // Dragged so that its right half lies beyond the monitor's right edge.
  place({1900, 300}, 1.0, Monitor{{0, 0}, {2000, 1000}, 1.0, std::nullopt, {0, 0}, {2000, 1000}});
  // The chat is 360 wide, so x = 1900 would end at 2260 on a 2000 wide monitor and is pulled back
  // to 2000 - 360 = 1640. The bottom edge, 300 + 520 = 820, fits, so y stays.
  ASSERT_TRUE(fixture.call("open_chat").ok);
  auto state = main()->snapshot();
  EXPECT_EQ(state.logical_width, 360);
  EXPECT_EQ(state.logical_height, 520);
  EXPECT_EQ(state.outer_position, (PhysicalPosition{1640, 300}));
  ASSERT_EQ(fixture.shell->events_named("open-chat").size(), 1u);

  // Here the pet square of 216 overflows both edges: 2000 - 216 = 1784 and 1000 - 216 = 784. The
  // clamp must use the new size; with the chat's 360 x 520 it would give 1640 and 480.
  place({1900, 900}, 1.0, Monitor{{0, 0}, {2000, 1000}, 1.0, std::nullopt, {0, 0}, {2000, 1000}});
  ASSERT_TRUE(fixture.call("close_chat").ok);
  state = main()->snapshot();
  EXPECT_EQ(state.logical_width, 216);
  EXPECT_EQ(state.outer_position, (PhysicalPosition{1784, 784}));
  const auto events = fixture.shell->events();
  ASSERT_EQ(events.back().name, "close-chat");
  EXPECT_EQ(events.back().payload, nullptr);
}

// One step is made to fail at a time, because the error text names the step that stopped the
// command. The resize failure is cleared before the emit failure is set; otherwise the resize
// error could hide it.
TEST_F(WindowCommands, ChatErrorsNameTheStep) {
  main()->update([](HeadlessWindowState& state) { state.failures["set_inner_size"] = "boom"; });
  EXPECT_EQ(fixture.call("open_chat").value, "放大窗口失败: boom");
  EXPECT_EQ(fixture.call("close_chat").value, "缩小窗口失败: boom");
  main()->update([](HeadlessWindowState& state) { state.failures.clear(); });
  fixture.shell->set_emit_failure("no page");
  EXPECT_EQ(fixture.call("close_chat").value, "通知前端失败: no page");
  fixture.shell->set_emit_failure("");
  // This comes last because the window does not return: from here both commands report that the
  // main window is missing.
  fixture.shell->destroy_window("main");
  EXPECT_EQ(fixture.call("open_chat").value, "找不到主窗口");
  EXPECT_EQ(fixture.call("set_pet_size", R"({"size": 160})").value, "找不到主窗口");
}

// The window is the pet size plus 16, so 280 gives 296. Growing from 200 to 280 moves the corner
// by half the difference in physical pixels, from 1000 to 940 and from 500 to 440, and shrinking
// back undoes exactly that.
TEST_F(WindowCommands, PetSizeKeepsTheCentreAtAFractionalScale) {
  place({1000, 500}, 1.5, Monitor{{0, 0}, {3840, 2160}, 1.5, std::nullopt, {0, 0}, {3840, 2160}});
  auto answer = fixture.call("set_pet_size", R"({"size": 280})");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, 280);
  auto state = main()->snapshot();
  EXPECT_EQ(state.logical_width, 296);
  EXPECT_EQ(state.outer_position, (PhysicalPosition{940, 440}));  // 80 × 0.5 × 1.5 = 60
  EXPECT_NE(testing::read_text(fixture.config_dir() / "settings.json").find("\"pet_size\": 280"), std::string::npos);
  EXPECT_EQ(fixture.shell->events_named("close-chat").size(), 1u);

  ASSERT_TRUE(fixture.call("set_pet_size", R"({"size": 200})").ok);
  EXPECT_EQ(main()->snapshot().outer_position, (PhysicalPosition{1000, 500}));

  // The same size again: saved, chat closed, resized, but not moved.
  ASSERT_TRUE(fixture.call("set_pet_size", R"({"size": 200})").ok);
  EXPECT_EQ(main()->snapshot().outer_position, (PhysicalPosition{1000, 500}));
  // Each of the three set_pet_size calls emits close-chat, including the one that repeats the
  // current size.
  EXPECT_EQ(fixture.shell->events_named("close-chat").size(), 3u);
}

// The settings page saves the record with the new size first and then asks for it:
// the whale still grows and shrinks around its centre.
TEST_F(WindowCommands, PetSizeSavedBeforeItIsAskedForKeepsTheCentre) {
  place({1200, 700}, 1.0, Monitor{{0, 0}, {1920, 1080}, 1.0, std::nullopt, {0, 0}, {1920, 1080}});
  // After this call the saved size already equals the one requested next. A shift computed from
  // the saved value would be 0 and leave the window at 1200, 700; the expected 1160, 660 needs the
  // size the window really had, (280 - 200) × 0.5 = 40.
  ASSERT_TRUE(fixture.call("save_settings", R"({"settings": {"pet_size": 280}})").ok);
  ASSERT_TRUE(fixture.call("set_pet_size", R"({"size": 280})").ok);
  EXPECT_EQ(main()->snapshot().logical_width, 296);
  EXPECT_EQ(main()->snapshot().outer_position, (PhysicalPosition{1160, 660}));

  ASSERT_TRUE(fixture.call("save_settings", R"({"settings": {"pet_size": 160}})").ok);
  // From 280 down to 160 the corner moves inward by 120 × 0.5 = 60, from 1160 to 1220 and from 660
  // to 720.
  ASSERT_TRUE(fixture.call("set_pet_size", R"({"size": 160})").ok);
  EXPECT_EQ(main()->snapshot().logical_width, 176);
  EXPECT_EQ(main()->snapshot().outer_position, (PhysicalPosition{1220, 720}));
}

// A region may be an object or an array. Missing numbers become 0 and unknown keys are ignored,
// but an array of five is refused.
TEST_F(WindowCommands, ClickRegionsAreStoredAndLogged) {
  auto answer =
      fixture.call("set_click_regions", R"({"regions": [{"x": 10.4, "y": 0, "extra": true}, [1, 2.5, 3.5]]})");
  ASSERT_TRUE(answer.ok) << answer.value;
  {
    // The lock lives only in this block, so it is released before the next command replaces the
    // same list.
    auto regions = fixture.state().click_regions.lock();
    ASSERT_EQ((*regions)->size(), 2u);
    EXPECT_EQ((**regions)[0].x, 10.4);
    EXPECT_EQ((**regions)[1].w, 3.5);
    EXPECT_EQ((**regions)[1].h, 0);
  }
  ASSERT_TRUE(fixture.call("set_click_regions", R"({"regions": []})").ok);
  // A rejected call keeps the stored list and writes no line.
  ASSERT_FALSE(fixture.call("set_click_regions", R"({"regions": [[1, 2, 3, 4, 5]]})").ok);
  const std::string audit = testing::read_text(fixture.data_dir() / "audit.log");
  // The log rounds halves to the even neighbour while the stored values keep their fractions: 2.5
  // is written as 2 and 3.5 as 4.
  EXPECT_NE(audit.find("[CLICK_REGIONS] n=2 [10,0,0,0] [1,2,4,0]\n"), std::string::npos);
  EXPECT_NE(audit.find("[CLICK_REGIONS] n=0 \n"), std::string::npos);
  // Rounding -0.4 gives negative zero, which must be printed as 0 without a sign.
  EXPECT_EQ(windows::click_regions_message({{0.5, 1.5, 2.5, -0.4}}), "n=1 [0,2,2,0]");
  // Every digit of a number far beyond any screen, whatever its length.
  const std::pair<double, std::string> large[] = {
      {1e63, "1000000000000000057857959942726969827393378689175040438172647424"},
      {-1e62, "-100000000000000003502199685943161173046080317798311825604870144"},
      {0x1p70, "1180591620717411303424"},
  };
  for (const auto& [value, text] : large) {
    EXPECT_EQ(windows::click_regions_message({{value, -0.0, 0, 1}}), "n=1 [" + text + ",0,0,1]") << value;
  }
  // Repeats the longest number through the command itself, so the complete path into audit.log has
  // to carry all 64 digits too.
  ASSERT_TRUE(fixture.call("set_click_regions", R"({"regions": [[1e63, 0, 1, 1]]})").ok);
  EXPECT_NE(testing::read_text(fixture.data_dir() / "audit.log")
                .find("[CLICK_REGIONS] n=1 [" + large[0].second + ",0,1,1]\n"),
            std::string::npos);
}

// The page's sizes are CSS pixels: a zoomed page gets a window of its size zoomed.
TEST_F(WindowCommands, WindowSizesFollowThePageZoom) {
  struct Case {
    double zoom, scale;
    double square, chat_width, chat_height, larger_square;
    int32_t shift;  // keeps the centre: (square - larger square) × 0.5 × scale
  };
  const Case cases[] = {
      {1.25, 1.0, 270, 450, 650, 370, -50},
      {0.5, 2.0, 108, 180, 260, 148, -40},
  };
  // Setting page_zoom through update() does not count as a live change here; the commands that
  // follow pick it up. At zoom 1.25 the sizes are 216 × 1.25 = 270, 360 × 1.25 = 450 and 520 ×
  // 1.25 = 650.
  for (const Case& c : cases) {
    place({1000, 500}, c.scale, Monitor{{0, 0}, {3840, 2160}, c.scale, std::nullopt, {0, 0}, {3840, 2160}});
    main()->update([&](HeadlessWindowState& state) { state.page_zoom = c.zoom; });
    ASSERT_TRUE(fixture.call("close_chat").ok);
    EXPECT_EQ(main()->snapshot().logical_width, c.square) << c.zoom;
    ASSERT_TRUE(fixture.call("open_chat").ok);
    auto state = main()->snapshot();
    EXPECT_EQ(state.logical_width, c.chat_width) << c.zoom;
    EXPECT_EQ(state.logical_height, c.chat_height) << c.zoom;
    // Sent while the chat is open, yet the shift is measured between the two pet squares: (270 -
    // 370) × 0.5 = -50. Measured from the chat's width of 450 it would be +40.
    ASSERT_TRUE(fixture.call("set_pet_size", R"({"size": 280})").ok);
    state = main()->snapshot();
    EXPECT_EQ(state.logical_width, c.larger_square) << c.zoom;
    EXPECT_EQ(state.outer_position, (PhysicalPosition{1000 + c.shift, 500 + c.shift})) << c.zoom;
    // Restores the saved size, because the next row's close_chat expects the square of a 200 pet.
    ASSERT_TRUE(fixture.call("set_pet_size", R"({"size": 200})").ok);
  }
}

// The page reports CSS pixels; a zoomed page draws them larger (or smaller) in the window.
TEST_F(WindowCommands, ClickRegionsFollowThePageZoom) {
  struct Case {
    double zoom;
    const char* fails;  // the zoom cannot be read: taken as 1
    std::vector<platform::LogicalRect> expected;
  };
  const Case cases[] = {
      {1.25, nullptr, {{21.25, 0, 192.5, 187.5}, {186.25, 186.25, 25, 25}}},
      {0.5, nullptr, {{8.5, 0, 77, 75}, {74.5, 74.5, 10, 10}}},
      {1.25, "no page", {{17, 0, 154, 150}, {149, 149, 20, 20}}},
  };
  for (const Case& c : cases) {
    main()->update([&](HeadlessWindowState& state) {
      state.page_zoom = c.zoom;
      state.failures.clear();
      if (c.fails != nullptr) state.failures["page_zoom"] = c.fails;
    });
    ASSERT_TRUE(fixture.call("set_click_regions", R"({"regions": [[17, 0, 154, 150], [149, 149, 20, 20]]})").ok);
    EXPECT_EQ(main()->snapshot().input_regions, c.expected) << c.zoom;
    std::vector<platform::LogicalRect> stored;
    {
      auto regions = fixture.state().click_regions.lock();
      for (const auto& region : **regions) stored.push_back({region.x, region.y, region.w, region.h});
    }
    EXPECT_EQ(stored, c.expected) << c.zoom;
  }
  // The log keeps the page's own numbers.
  EXPECT_NE(
      testing::read_text(fixture.data_dir() / "audit.log").find("[CLICK_REGIONS] n=2 [17,0,154,150] [149,149,20,20]\n"),
      std::string::npos);
}

// A live change of the text scale: the page's sizes stay the same and it sends nothing
// new, so its last regions take the new zoom at once, with the window's size.
TEST_F(WindowCommands, ClickRegionsFollowALiveZoomChange) {
  // Copies the regions out under the lock and releases it on return, so the lock is not held while
  // the zoom changes.
  const auto stored = [&] {
    std::vector<platform::LogicalRect> regions;
    auto held = fixture.state().click_regions.lock();
    for (const auto& region : **held) regions.push_back({region.x, region.y, region.w, region.h});
    return regions;
  };
  struct Step {
    const char* what;
    const char* command;  // called first, when set
    const char* regions;  // then sent by the page, when set
    double zoom;          // then the desktop's zoom
    double width, height;
    std::vector<platform::LogicalRect> expected;
  };
  // The rows run in order and build on each other: a row without a command or regions keeps those
  // of earlier rows. Scaling starts from the page's numbers, not the current window, so going from
  // 1.5 to 0.75 gives 360 × 0.75 = 270 and not 540 × 0.75 = 405.
  const Step steps[] = {
      {"pet square at 1", "close_chat", "[[22, 3, 191, 181], [193, 193, 20, 20]]", 1, 216, 216,
       {{22, 3, 191, 181}, {193, 193, 20, 20}}},
      {"scaled up", nullptr, nullptr, 1.5, 324, 324, {{33, 4.5, 286.5, 271.5}, {289.5, 289.5, 30, 30}}},
      {"scaled back down", nullptr, nullptr, 1, 216, 216, {{22, 3, 191, 181}, {193, 193, 20, 20}}},
      {"chat opened, then scaled up", "open_chat", "[[0, 0, 360, 520]]", 1.5, 540, 780, {{0, 0, 540, 780}}},
      {"chat open, scaled down", nullptr, nullptr, 0.75, 270, 390, {{0, 0, 270, 390}}},
  };
  for (const Step& step : steps) {
    if (step.command != nullptr) {
      ASSERT_TRUE(fixture.call(step.command).ok) << step.what;
    }
    if (step.regions != nullptr) {
      ASSERT_TRUE(fixture.call("set_click_regions", std::string(R"({"regions": )") + step.regions + "}").ok)
          << step.what;
    }
    // The zoom changes after the regions were sent, and no command follows, so the window and
    // stored list must already be updated when this returns.
    fixture.shell->change_page_zoom(step.zoom);
    const auto window = main()->snapshot();
    EXPECT_EQ(window.logical_width, step.width) << step.what;
    EXPECT_EQ(window.logical_height, step.height) << step.what;
    EXPECT_EQ(window.input_regions, step.expected) << step.what;
    EXPECT_EQ(stored(), step.expected) << step.what;
  }
  // The page's regions at the new zoom, not the zoomed ones zoomed again.
  fixture.shell->change_page_zoom(1);
  EXPECT_EQ(stored(), (std::vector<platform::LogicalRect>{{0, 0, 360, 520}}));
}

// The largest numbers a page can send still become a shape of whole window pixels, and
// a number that is no finite number is a bad argument that changes nothing.
TEST_F(WindowCommands, ClickRegionNumbersAreCheckedBeforeTheyBecomePixels) {
  main()->update([](HeadlessWindowState& state) { state.page_zoom = 1.25; });
  ASSERT_TRUE(fixture.call("set_click_regions", R"({"regions": [[17, 0, 154, 150]]})").ok);
  std::vector<platform::LogicalRect> held = {{21.25, 0, 192.5, 187.5}};
  ASSERT_EQ(main()->snapshot().input_regions, held);

  struct Case {
    const char* regions;
    std::vector<platform::LogicalRect> expected;  // empty: refused, the last regions stay
  };
  // Positions are limited to -32768..32767 and sizes to -65535..65535, keeping the sign of a
  // negative width. Ordinary values in the same region are only zoomed, as 5 × 1.25 = 6.25 shows.
  // 1e400 and -1e999 do not fit in a double and are refused.
  const Case cases[] = {
      // Zoomed, these overflow to infinity, and x + w to NaN.
      {R"([[-1.7e308, -1.7e308, 1.7e308, 1.7e308]])", {{-32768, -32768, 65535, 65535}}},
      {R"([[1.7e308, 5, -1.7e308, 4e307]])", {{32767, 6.25, -65535, 65535}}},
      {R"([[1e400, 0, 10, 10]])", {}},
      {R"([{"x": 0, "y": 0, "w": -1e999, "h": 10}])", {}},
  };
  for (const Case& c : cases) {
    const auto answer = fixture.call("set_click_regions", std::string(R"({"regions": )") + c.regions + "}");
    // Only an accepted row replaces the held shape, so both refused rows are compared with the
    // result of the second row.
    if (!c.expected.empty()) held = c.expected;
    const auto& expected = held;
    EXPECT_EQ(answer.ok, !c.expected.empty()) << c.regions << ": " << answer.value;
    if (c.expected.empty()) {
      EXPECT_NE(answer.value.dump().find("invalid args for command `set_click_regions`"), std::string::npos)
          << answer.value;
    }
    EXPECT_EQ(main()->snapshot().input_regions, expected) << c.regions;
    std::vector<platform::LogicalRect> stored;
    {
      auto regions = fixture.state().click_regions.lock();
      for (const auto& region : **regions) stored.push_back({region.x, region.y, region.w, region.h});
    }
    EXPECT_EQ(stored, expected) << c.regions;
  }
}

TEST_F(WindowCommands, SettingsWindowHidesOnCloseAndIsRebuiltWhenGone) {
  ASSERT_TRUE(fixture.call("open_settings").ok);
  EXPECT_TRUE(fixture.shell->window("settings")->snapshot().visible);
  // A close request on the settings window hides it and keeps the object alive; destroy_window
  // below really removes it, which is the case that makes open_settings rebuild.
  fixture.shell->request_close("settings");
  ASSERT_NE(fixture.shell->window("settings"), nullptr);
  EXPECT_FALSE(fixture.shell->window("settings")->snapshot().visible);

  fixture.shell->destroy_window("settings");
  EXPECT_EQ(fixture.call("close_settings").value, "settings window not found");
  ASSERT_TRUE(fixture.call("open_settings").ok);
  const auto rebuilt = fixture.shell->window("settings")->snapshot();
  EXPECT_TRUE(rebuilt.visible);
  EXPECT_EQ(rebuilt.config.title, "潮粒 · 设置");
  EXPECT_EQ(rebuilt.config.page, "settings.html");
  EXPECT_NE(
      testing::read_text(fixture.data_dir() / "audit.log").find("[SETTINGS_WINDOW_MISSING] 设置窗口不存在，重建一个"),
      std::string::npos);

  // Closing the pet window is not intercepted.
  fixture.shell->request_close("main");
  EXPECT_EQ(fixture.shell->window("main"), nullptr);
}

// The return value tells whether the window's state changed, so it is false both for a repeated
// value and for a failed window call. After a failure the window keeps its earlier setting.
TEST_F(WindowCommands, ClickThroughChangesOnlyWhenDifferent) {
  EXPECT_FALSE(windows::set_click_through(*fixture.shell, fixture.state(), false));
  EXPECT_TRUE(windows::set_click_through(*fixture.shell, fixture.state(), true));
  EXPECT_TRUE(main()->snapshot().ignore_cursor_events);
  EXPECT_FALSE(windows::set_click_through(*fixture.shell, fixture.state(), true));
  main()->update([](HeadlessWindowState& state) { state.failures["set_ignore_cursor_events"] = "x"; });
  EXPECT_FALSE(windows::set_click_through(*fixture.shell, fixture.state(), false));
  EXPECT_TRUE(main()->snapshot().ignore_cursor_events);

  // The sampler changes it from its own thread: the window call must not be made under a
  // state lock there (the window asserts the loop's rule).
  main()->update([](HeadlessWindowState& state) { state.failures.clear(); });
  bool changed = false;
  // The true result also shows that the failed attempt above was not remembered as done; if it had
  // been, this call would see no difference and return false.
  std::thread sampler([&] { changed = windows::set_click_through(*fixture.shell, fixture.state(), false); });
  // Joining first makes it valid to read the plain bool written by the other thread.
  sampler.join();
  EXPECT_TRUE(changed);
  EXPECT_FALSE(main()->snapshot().ignore_cursor_events);
}

TEST_F(WindowCommands, SecondLaunchFocusesThePetWindow) {
  // Focus is taken away first, so that finding it set afterwards can only come from the second
  // launch.
  main()->update([](HeadlessWindowState& state) { state.focused = false; });
  fixture.shell->second_launch();
  EXPECT_TRUE(main()->snapshot().focused);
  fixture.shell->destroy_window("main");
  fixture.shell->second_launch();  // nothing to focus, nothing breaks
}

TEST_F(WindowCommands, TrayMenuActions) {
  // The tray emits open-chat-request, a different event from the open-chat sent by the open_chat
  // command.
  fixture.shell->click_tray_item("open-chat");
  EXPECT_EQ(fixture.shell->events_named("open-chat-request").size(), 1u);
  fixture.shell->click_tray_item("settings");
  EXPECT_TRUE(fixture.shell->window("settings")->snapshot().visible);
  // An unknown item is tried before quit, while the exit code is still unset, to show that it does
  // not end the app.
  fixture.shell->click_tray_item("unknown");
  EXPECT_FALSE(fixture.shell->exit_code().has_value());
  fixture.shell->click_tray_item("quit");
  EXPECT_EQ(fixture.shell->exit_code(), 0);
}

// Dragging and reading the inner size are allowed to the page, while closing and moving the window
// are refused. The recorded operation proves that the allowed drag reached the window and was not
// merely answered.
TEST_F(WindowCommands, ShellCommandsFollowThePermissionTable) {
  EXPECT_TRUE(fixture.call("plugin:window|start_dragging").ok);
  EXPECT_EQ(main()->snapshot().operations.back(), "start_dragging");
  EXPECT_TRUE(fixture.call("plugin:window|inner_size").ok);
  EXPECT_FALSE(fixture.call("plugin:window|close").ok);
  EXPECT_FALSE(fixture.call("plugin:window|set_position").ok);
}

}  // namespace
}  // namespace tidemote::app
