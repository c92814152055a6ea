/*
 * Sends page commands to a headless shell and checks the JSON answer, the window state or the
 * recorded events that result. The fixture starts the shell with the windows of the real app
 * context; call takes a command name, JSON text and, if given, the label of the calling window. A
 * forbidden command, an unknown window or unusable arguments come back as a failed answer. The
 * last test stands outside the fixture, since its shell has to live in the process that dies.
 */
#include "context/shell_command_router.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/guarded.h"
#include "context/app_context.h"
#include "platform/headless/headless_shell.h"

namespace tidemote::context {
namespace {

using platform::HeadlessShell;
using platform::HeadlessWindowState;

class ShellCommandRouter : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(shell.start(build_app_context().windows).has_value()); }
  // Returns a copy, so ask again after each command to see its effect.
  HeadlessWindowState main() { return shell.window("main")->snapshot(); }
  HeadlessShell shell;
};

TEST_F(ShellCommandRouter, RefusesWhatThePagesMayNotUse) {
  for (const char* name : {"plugin:window|close", "plugin:window|set_position", "plugin:shell|open"}) {
    const auto answer = shell.call(name, "{}");
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, std::string(name) + " not allowed: the pages may not use this shell command");
  }
  // The title query is permitted to the app's own windows, so here the caller's label alone causes
  // the refusal.
  EXPECT_FALSE(shell.call("plugin:window|title", "{}", "elsewhere").ok);
}

TEST_F(ShellCommandRouter, AnswersWindowQueriesOfTheCallingOrNamedWindow) {
  EXPECT_EQ(shell.call("plugin:window|title").value, "潮粒");
  EXPECT_EQ(shell.call("plugin:window|inner_size").value, (platform::Json{{"height", 216}, {"width", 216}}));
  // A label in the arguments picks another window than the caller's; the settings window starts
  // hidden.
  EXPECT_EQ(shell.call("plugin:window|is_visible", R"({"label":"settings"})").value, false);
  EXPECT_EQ(shell.call("plugin:window|get_all_windows").value, (platform::Json{"main", "settings"}));
  const auto missing = shell.call("plugin:window|title", R"({"label":"nowhere"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "window `nowhere` not found");
}

// Numbers from a page become window lengths of the X server: out of its range they are
// argument errors, and the window keeps its size.
TEST_F(ShellCommandRouter, SetSizeTakesOnlyLengthsAWindowCanHave) {
  struct Case {
    const char* args;
    bool ok;
    // Expected logical width; rows that fail ignore it and expect the 216 set before the call.
    double width;
  };
  const Case cases[] = {
      {R"({"value":{"Logical":{"width":300,"height":200}}})", true, 300},
      {R"({"width":310,"height":200})", true, 310},
      {R"({"value":{"Physical":{"width":450,"height":300}}})", true, 300},  // scale 1.5
      {R"({"value":{"type":"Physical","width":600,"height":300}})", true, 400},
      {R"({"value":{"Logical":{"width":1e300,"height":200}}})", false, 0},
      {R"({"value":{"Logical":{"width":1e10,"height":200}}})", false, 0},
      {R"({"value":{"Logical":{"width":200,"height":-5}}})", false, 0},
      {R"({"value":{"Logical":{"width":"wide","height":200}}})", false, 0},
      {R"({"value":{"Logical":{"height":200}}})", false, 0},
      {R"({"value":7})", false, 0},
      {R"([1,2])", false, 0},
  };
  // With scale 1.5 a physical width is divided before it is stored: 450 gives 300 and 600 gives
  // 400, while logical and flat widths stay as given.
  shell.window("main")->update([](HeadlessWindowState& state) { state.scale_factor = 1.5; });
  for (const auto& c : cases) {
    // Start every row from 216, or a refused size could be confused with the width left by the row
    // before.
    shell.window("main")->update([](HeadlessWindowState& state) { state.logical_width = 216; });
    const auto answer = shell.call("plugin:window|set_size", c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.args << " → " << answer.value.dump();
    EXPECT_EQ(main().logical_width, c.ok ? c.width : 216) << c.args;
  }
  EXPECT_EQ(shell.call("plugin:window|set_size", R"({"width":1e300,"height":2})").value,
            "invalid args `width` for command `plugin:window|set_size`: out of range: 1e+300");
}

TEST_F(ShellCommandRouter, MonitorFromPointRefusesCoordinatesBeyondRange) {
  EXPECT_TRUE(shell.call("plugin:window|monitor_from_point", R"({"x":10,"y":10})").value.is_object());
  // A point left of the screen is a valid number with no monitor under it, so the answer is null,
  // not the range error below.
  EXPECT_TRUE(shell.call("plugin:window|monitor_from_point", R"({"x":-10,"y":10})").value.is_null());
  const auto far = shell.call("plugin:window|monitor_from_point", R"({"x":1e300,"y":10})");
  EXPECT_FALSE(far.ok);
  EXPECT_EQ(far.value, "invalid args `x` for command `plugin:window|monitor_from_point`: out of range: 1e+300");
}

TEST_F(ShellCommandRouter, EventsBetweenPagesAndListeners) {
  // Listening answers with the handler number, which unlisten then takes as eventId.
  EXPECT_EQ(shell.call("plugin:event|listen", R"({"event":"open-chat","handler":7})").value, 7);
  EXPECT_TRUE(shell.call("plugin:event|unlisten", R"({"event":"open-chat","eventId":7})").ok);
  EXPECT_TRUE(shell.call("plugin:event|emit", R"({"event":"note","payload":{"a":1}})").ok);
  ASSERT_EQ(shell.events_named("note").size(), 1u);
  EXPECT_EQ(shell.events_named("note")[0].payload, (platform::Json{{"a", 1}}));
  const auto bad = shell.call("plugin:event|emit", R"({"event":"no spaces"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(shell.call("plugin:event|emit_to", R"({"event":"note"})").ok);
  EXPECT_EQ(shell.call("plugin:event|listen", R"({"event":"note"})").value, "missing integer argument `handler`");
}

// Another thread that touches a window while holding a state lock would wait on the
// loop thread, which may be waiting for that lock: caught in every build type.
TEST(ThreadingRule, AWindowOperationOffTheLoopThreadWithALockHeldIsCaught) {
  // The statement runs in a child process, whose error output must match the text at the end.
  EXPECT_DEATH(
      {
        HeadlessShell shell;
        (void)shell.start(build_app_context().windows);
        base::Guarded<int> value(base::LockRank::standalone, 0);
        std::thread other([&] {
          // The guard lives until the lambda returns, so the lock is still held when set_focus
          // runs on this second thread.
          auto held = value.lock();
          (void)shell.window("main")->set_focus();
        });
        other.join();
      },
      "holding a state lock");
}

}  // namespace
}  // namespace tidemote::context
