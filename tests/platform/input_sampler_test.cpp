#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/os.h"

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
  auto snapshot = (*sampler)->sample();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(snapshot->cursor_x, 123);
  EXPECT_EQ(snapshot->cursor_y, 45);
  EXPECT_FALSE(snapshot->any_key_down);
  EXPECT_FALSE(snapshot->any_button_down);

  ASSERT_TRUE(run("xdotool mousemove --sync 400 300 keydown shift mousedown 1"));
  snapshot = (*sampler)->sample();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->cursor_x, 400);
  EXPECT_TRUE(snapshot->any_key_down);
  EXPECT_TRUE(snapshot->any_button_down);
  ASSERT_TRUE(run("xdotool keyup shift mouseup 1"));
  snapshot = (*sampler)->sample();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_FALSE(snapshot->any_key_down);
  EXPECT_FALSE(snapshot->any_button_down);
  sampler->reset();  // closes its connection before the server goes
}

}  // namespace
}  // namespace tidemote::platform
