#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/descriptor_listing.h"
#include "support/running_process.h"
#include "support/temp_folder.h"
#include "workspace/command_output_text.h"
#include "workspace/command_runner.h"

namespace tidemote::workspace {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::still_running_after;
using testing::TempFolder;

// A run with the test's own environment, as a program started with it would pass on.
state::CommandOutput run(const std::string& command, const fs::path& folder, RunLimits limits = {}) {
  state::RunningCommands running;
  return run_approved_command(command, folder, platform::process_environment_entries(), running, limits);
}

TEST(CommandRunner, RunsInTheFolderWithCodesAndBothOutputs) {
  TempFolder folder;
  struct Case {
    std::string command;
    std::string out;
    std::string err;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"echo hi", "hi\n", "", 0},
      {"pwd", fs::canonical(folder.path()).string() + "\n", "", 0},
      {"echo out; echo err >&2; exit 3", "out\n", "err\n", 3},
      {"cat; echo read-nothing", "read-nothing\n", "", 0},
      // A command that starts with "-" is still a command.
      {"-x", "", "", 127},
      {"kill -TERM $$", "", "", 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto output = run(c.command, folder.path());
    EXPECT_EQ(output.stdout_text, c.out);
    if (c.command != "-x") {
      EXPECT_EQ(output.stderr_text, c.err);
    }
    ASSERT_TRUE(output.exit_code.has_value());
    EXPECT_EQ(*output.exit_code, c.code);
    EXPECT_FALSE(output.timed_out);
    EXPECT_FALSE(output.truncated);
  }
}

TEST(CommandRunner, AMissingFolderFailsToStart) {
  TempFolder folder;
  const auto output = run("echo hi", folder / "gone");
  EXPECT_EQ(output.stdout_text, "");
  EXPECT_EQ(output.stderr_text, "启动失败：No such file or directory");
  EXPECT_FALSE(output.exit_code.has_value());
  EXPECT_FALSE(output.timed_out);
}

TEST(CommandRunner, AtTheLimitTheWholeGroupEnds) {
  TempFolder folder;
  // A child in the background that would outlive its shell, and a shell that waits.
  const auto output = run("sleep 60 & echo $! > child.pid; echo started; wait", folder.path(),
                          {std::chrono::milliseconds(500), std::chrono::milliseconds(2000)});
  EXPECT_TRUE(output.timed_out);
  ASSERT_TRUE(output.exit_code.has_value());
  EXPECT_EQ(*output.exit_code, 1);
  EXPECT_EQ(output.stdout_text, "started\n");
  const pid_t child = std::stoi(read_text(folder / "child.pid"));
  EXPECT_FALSE(still_running_after(child, std::chrono::milliseconds(2000))) << "the background child was not ended";
}

TEST(CommandRunner, AtTheLimitTheShellsOutputComesThoughAProcessOutsideItsGroupHoldsIt) {
  TempFolder folder;
  // A process that leaves the group keeps the outputs open after the group has ended.
  // Long enough that no stalled machine sees it end within the limits; ended after.
  const auto output = run("setsid sleep 60 & echo $! > sleeper.pid; echo early; sleep 60", folder.path(),
                          {std::chrono::milliseconds(300), std::chrono::milliseconds(2000)});
  ::kill(std::stoi(read_text(folder / "sleeper.pid")), SIGKILL);
  EXPECT_TRUE(output.timed_out);
  ASSERT_TRUE(output.exit_code.has_value());
  EXPECT_EQ(*output.exit_code, 1);
  EXPECT_EQ(output.stdout_text, "early\n");
  EXPECT_EQ(output.stderr_text, "");
}

// A shell that ends at once while something it started holds its outputs open: its
// exit and what it wrote are reported then, not at the time limit. What it left in
// its group ends with it; a process that left the group is no longer waited for.
TEST(CommandRunner, TheShellsExitIsReportedThoughWhatItLeftHoldsItsOutputs) {
  struct Case {
    std::string command;
    std::string out;
    std::string err;
    int32_t code;
    bool left_in_group;
  };
  const std::vector<Case> cases = {
      {"sleep 222 & echo $! > left.pid; echo started", "started\n", "", 0, true},
      {"sleep 222 >&2 & echo $! > left.pid; echo oops >&2; exit 4", "", "oops\n", 4, true},
      {"setsid sleep 222 & echo $! > left.pid; echo started", "started\n", "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    TempFolder folder;
    // A limit far beyond the bound after the shell's exit, and far below the test's.
    const auto output = run(c.command, folder.path(), {std::chrono::milliseconds(10000)});
    const pid_t left = std::stoi(read_text(folder / "left.pid"));
    const bool left_running = c.left_in_group && still_running_after(left, std::chrono::milliseconds(2000));
    ::kill(left, SIGKILL);
    EXPECT_FALSE(left_running) << "what the shell left in its group still runs";
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(output.exit_code, std::optional<int32_t>(c.code));
    EXPECT_EQ(output.stdout_text, c.out);
    EXPECT_EQ(output.stderr_text, c.err);
  }
}

// Whatever the program holds open, inheritable or not, the command has only its
// standard input, output and error; its environment is exactly the one given, not
// the program's as it is now.
TEST(CommandRunner, StartsWithOnlyItsStandardStreamsAndTheGivenEnvironment) {
  TempFolder folder;
  const int file = ::open((folder / "held").c_str(), O_CREAT | O_RDWR, 0600);
  int pair[2] = {-1, -1};
  int pipe_ends[2] = {-1, -1};
  ASSERT_GE(file, 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(::setenv("TIDEMOTE_ADDED_LATER", "1", 1), 0);
  const char* path = std::getenv("PATH");
  const platform::EnvironmentEntries given = {"PATH=" + std::string(path == nullptr ? "/usr/bin:/bin" : path),
                                              "TIDEMOTE_GIVEN=潮粒"};
  state::RunningCommands running;
  const auto output =
      run_approved_command("ls -l /proc/self/fd; echo \"given=$TIDEMOTE_GIVEN later=${TIDEMOTE_ADDED_LATER-unset}\"",
                           folder.path(), given, running);
  ::unsetenv("TIDEMOTE_ADDED_LATER");
  for (int fd : {file, pair[0], pair[1], pipe_ends[0], pipe_ends[1]}) ::close(fd);

  ASSERT_TRUE(output.exit_code.has_value()) << output.stderr_text;
  EXPECT_EQ(*output.exit_code, 0) << output.stderr_text;
  EXPECT_TRUE(testing::foreign_descriptors(output.stdout_text).empty()) << output.stdout_text;
  EXPECT_GE(testing::listed_descriptors(output.stdout_text), 3u) << output.stdout_text;
  EXPECT_NE(output.stdout_text.find("\ngiven=潮粒 later=unset\n"), std::string::npos) << output.stdout_text;
}

// Once quitting has begun, a command that starts all the same ends at once.
TEST(CommandRunner, ACommandStartedWhileQuittingEndsAtOnce) {
  TempFolder folder;
  state::RunningCommands running;
  EXPECT_TRUE(running.end_all(std::chrono::milliseconds(0), std::chrono::milliseconds(0)));
  const auto output = run_approved_command("sleep 222", folder.path(), platform::process_environment_entries(), running,
                                           {std::chrono::milliseconds(10000)});
  EXPECT_FALSE(output.timed_out);
  ASSERT_TRUE(output.exit_code.has_value());
  EXPECT_EQ(*output.exit_code, 1);
}

TEST(CommandRunner, AFloodIsCutWithTheNoticeAndBothPipesAreDrained) {
  TempFolder folder;
  // 20 MiB on stdout while stderr also fills: neither pipe may stall the other.
  const auto output =
      run("head -c 20971520 /dev/zero | tr '\\0' 'a'; head -c 300000 /dev/zero | tr '\\0' 'e' >&2", folder.path());
  ASSERT_TRUE(output.exit_code.has_value());
  EXPECT_EQ(*output.exit_code, 0);
  EXPECT_TRUE(output.truncated);
  EXPECT_EQ(output.stdout_text, std::string(output_text_limit, 'a') + "\n…（输出过长，已截断）");
  EXPECT_EQ(output.stderr_text, std::string(output_text_limit, 'e') + "\n…（输出过长，已截断）");
}

TEST(CommandRunner, ChineseOutputIsCutAtACharacterBoundary) {
  TempFolder folder;
  // 100,000 three-byte characters: 300,000 bytes, cut below 262,144 at a boundary.
  const auto output = run("awk 'BEGIN { for (i = 0; i < 100000; i++) printf \"鲸\" }'", folder.path());
  EXPECT_TRUE(output.truncated);
  const std::string notice = "\n…（输出过长，已截断）";
  ASSERT_GT(output.stdout_text.size(), notice.size());
  const std::string kept = output.stdout_text.substr(0, output.stdout_text.size() - notice.size());
  EXPECT_EQ(kept.size(), 262143u);
  EXPECT_EQ(kept.size() % 3, 0u);
}

}  // namespace
}  // namespace tidemote::workspace
