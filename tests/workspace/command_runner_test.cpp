#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <csignal>

#include "support/temp_folder.h"
#include "workspace/command_output_text.h"
#include "workspace/command_runner.h"

namespace tidemote::workspace {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;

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
    const auto output = run_approved_command(c.command, folder.path());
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
  const auto output = run_approved_command("echo hi", folder / "gone");
  EXPECT_EQ(output.stdout_text, "");
  EXPECT_EQ(output.stderr_text, "启动失败：No such file or directory");
  EXPECT_FALSE(output.exit_code.has_value());
  EXPECT_FALSE(output.timed_out);
}

// Whether a process with this id is alive; waits a bounded while for it to go.
// Ended and not yet reaped counts as ended: an orphan waits for whoever reaps orphans
// here, which may take its time.
bool is_running(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size() || text[name_end + 2] != 'Z';
}

bool still_running_after(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!is_running(pid)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(CommandRunner, AtTheLimitTheWholeGroupEnds) {
  TempFolder folder;
  // A child in the background that would outlive its shell, and a shell that waits.
  const auto output = run_approved_command("sleep 60 & echo $! > child.pid; echo started; wait", folder.path(),
                                           {std::chrono::milliseconds(500), std::chrono::milliseconds(2000)});
  EXPECT_TRUE(output.timed_out);
  ASSERT_TRUE(output.exit_code.has_value());
  EXPECT_EQ(*output.exit_code, 1);
  EXPECT_EQ(output.stdout_text, "started\n");
  const pid_t child = std::stoi(read_text(folder / "child.pid"));
  EXPECT_FALSE(still_running_after(child, std::chrono::milliseconds(2000))) << "the background child was not ended";
}

TEST(CommandRunner, OutputHeldPastTheGraceIsGivenUp) {
  TempFolder folder;
  // A process that leaves the group keeps the pipe open: nothing comes in time.
  // Long enough that no stalled machine sees it end within the limits; ended after.
  const auto output = run_approved_command("setsid sleep 60 & echo $! > sleeper.pid; echo early", folder.path(),
                                           {std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  ::kill(std::stoi(read_text(folder / "sleeper.pid")), SIGKILL);
  EXPECT_TRUE(output.timed_out);
  EXPECT_FALSE(output.exit_code.has_value());
  EXPECT_EQ(output.stdout_text, "");
  EXPECT_EQ(output.stderr_text, "");
}

TEST(CommandRunner, AFloodIsCutWithTheNoticeAndBothPipesAreDrained) {
  TempFolder folder;
  // 20 MiB on stdout while stderr also fills: neither pipe may stall the other.
  const auto output = run_approved_command(
      "head -c 20971520 /dev/zero | tr '\\0' 'a'; head -c 300000 /dev/zero | tr '\\0' 'e' >&2", folder.path());
  ASSERT_TRUE(output.exit_code.has_value());
  EXPECT_EQ(*output.exit_code, 0);
  EXPECT_TRUE(output.truncated);
  EXPECT_EQ(output.stdout_text, std::string(output_text_limit, 'a') + "\n…（输出过长，已截断）");
  EXPECT_EQ(output.stderr_text, std::string(output_text_limit, 'e') + "\n…（输出过长，已截断）");
}

TEST(CommandRunner, ChineseOutputIsCutAtACharacterBoundary) {
  TempFolder folder;
  // 100,000 three-byte characters: 300,000 bytes, cut below 262,144 at a boundary.
  const auto output = run_approved_command("awk 'BEGIN { for (i = 0; i < 100000; i++) printf \"鲸\" }'", folder.path());
  EXPECT_TRUE(output.truncated);
  const std::string notice = "\n…（输出过长，已截断）";
  ASSERT_GT(output.stdout_text.size(), notice.size());
  const std::string kept = output.stdout_text.substr(0, output.stdout_text.size() - notice.size());
  EXPECT_EQ(kept.size(), 262143u);
  EXPECT_EQ(kept.size() % 3, 0u);
}

}  // namespace
}  // namespace tidemote::workspace
