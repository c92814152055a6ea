#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/os.h"

// After our headers: Xlib defines names such as Status as macros.
#include <X11/Xlib.h>

namespace tidemote::platform {
namespace {

TEST(InputSampler, NoDisplayIsAnError) {
  ::setenv("DISPLAY", ":65000", 1);  // no server listens there
  const auto sampler = open_input_sampler();
  EXPECT_FALSE(sampler.has_value());
}

// A private Xvfb for the length of one test; skipped where Xvfb is not installed.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], 3);
      ::setpgid(0, 0);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp", nullptr);
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string number;
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe_fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~PrivateDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

TEST(InputSampler, ReadsThePointerOfARealDisplay) {
  if (!run("command -v Xvfb >/dev/null && command -v xdotool >/dev/null")) GTEST_SKIP() << "Xvfb or xdotool missing";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  ::setenv("DISPLAY", display.name().c_str(), 1);
  auto sampler = open_input_sampler();
  ASSERT_TRUE(sampler.has_value()) << sampler.error();

  ASSERT_TRUE(run("xdotool mousemove --sync 123 45"));
  EXPECT_EQ((*sampler)->cursor_position(), (CursorPosition{123, 45}));
  ASSERT_TRUE(run("xdotool mousemove --sync 400 300"));
  EXPECT_EQ((*sampler)->cursor_position(), (CursorPosition{400, 300}));
  sampler->reset();  // closes its connection before the server goes
}

// A private display with a sampler that takes raw key events from it.
class RawKeysOnPrivateDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!run("command -v Xvfb >/dev/null && command -v xdotool >/dev/null")) GTEST_SKIP() << "Xvfb or xdotool missing";
    ASSERT_FALSE(display.name().empty());
    ::setenv("DISPLAY", display.name().c_str(), 1);
    auto opened = open_input_sampler(true);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    ASSERT_EQ((*opened)->key_source(), "xinput2");
    raw = std::move(*opened);
  }

  PrivateDisplay display;
  std::unique_ptr<InputSampler> raw;  // after the display: its connection closes first
};

// Taps that start and end between two readings: raw events see each one, counted once
// per key; polling the keymap sees only keys still down.
TEST_F(RawKeysOnPrivateDisplay, CountsKeyPressesBetweenTwoReadings) {
  auto polled = open_input_sampler(false);
  ASSERT_TRUE(polled.has_value()) << polled.error();
  ASSERT_EQ((*polled)->key_source(), "keymap");
  EXPECT_EQ(raw->keys_pressed(), 0u);
  EXPECT_EQ((*polled)->keys_pressed(), 0u);

  // Three different keys tapped, one of them twice: three keys.
  ASSERT_TRUE(run("xdotool key a b a c"));
  ASSERT_TRUE(run("xdotool mousemove --sync 10 10"));  // a round trip: the events are in
  EXPECT_EQ(raw->keys_pressed(), 3u);
  EXPECT_EQ(raw->keys_pressed(), 0u) << "each press is counted once";
  EXPECT_EQ((*polled)->keys_pressed(), 0u) << "taps over before the reading are not seen by polling";

  // A key held down: one press for both, not again at the next reading.
  ASSERT_TRUE(run("xdotool keydown shift mousemove --sync 20 20"));
  EXPECT_EQ(raw->keys_pressed(), 1u);
  EXPECT_EQ((*polled)->keys_pressed(), 1u);
  EXPECT_EQ(raw->keys_pressed(), 0u);
  EXPECT_EQ((*polled)->keys_pressed(), 0u);
  ASSERT_TRUE(run("xdotool keyup shift mousemove --sync 30 30"));
  EXPECT_EQ(raw->keys_pressed(), 0u);
  EXPECT_EQ((*polled)->keys_pressed(), 0u);
  polled->reset();
}

// A menu, a game or a remote desktop may hold the keyboard for itself; typing there
// is still the user's activity.
TEST_F(RawKeysOnPrivateDisplay, CountsKeyPressesWhileAnotherProgramHoldsTheKeyboard) {
  Display* other = XOpenDisplay(display.name().c_str());
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  XSync(other, False);
  ASSERT_TRUE(run("xdotool key a b c mousemove --sync 10 10"));
  EXPECT_EQ(raw->keys_pressed(), 3u);
  XCloseDisplay(other);
}

}  // namespace
}  // namespace tidemote::platform
