#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

// Once quitting has begun, an approved command does not start.
TEST(CommandRunner, ACommandApprovedOnceQuittingHasBegunDoesNotStart) {
  TempFolder folder;
  state::RunningCommands running;
  EXPECT_TRUE(running.end_all(std::chrono::milliseconds(0), std::chrono::milliseconds(0)));
  const auto output =
      run_approved_command("touch ran; sleep 222", folder.path(), platform::process_environment_entries(), running,
                           {std::chrono::milliseconds(10000)});
  EXPECT_FALSE(output.timed_out);
  EXPECT_EQ(output.exit_code, std::nullopt);
  EXPECT_EQ(output.stderr_text, "启动失败：程序正在退出");
  EXPECT_FALSE(fs::exists(folder / "ran"));
}

// Waits a bounded while for a child process to end and reaps it; its status, or none.
std::optional<int> reap_within(pid_t child, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    const pid_t reaped = ::waitpid(child, &status, WNOHANG);
    if (reaped == child) return status;
    if (reaped < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The processes whose parent is `parent` and that have not ended.
std::vector<pid_t> running_children_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read by line: a process that ends between the opening and the reading fails the
    // read (ESRCH), which leaves the line empty instead of throwing.
    std::ifstream stat_file(entry.path() / "stat");
    std::string stat;
    std::getline(stat_file, stat);
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size()) continue;  // gone meanwhile
    std::istringstream fields(stat.substr(name_end + 2));
    char state = 0;
    pid_t parent_of = 0;
    fields >> state >> parent_of;
    if (parent_of == parent && state != 'Z') found.push_back(std::stoi(name));
  }
  return found;
}

constexpr int quit_timed_out = 150;
constexpr int none_ran = 151;

bool any_ran(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".ran") return true;
  }
  return false;
}

// Ends every process working in `folder`: whatever a failed round left behind.
void end_processes_in(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const auto working_in = fs::read_symlink(entry.path() / "cwd", error);
    if (!error && working_in == folder) ::kill(std::stoi(name), SIGKILL);
  }
}

// A program in small: four approved commands start on threads of their own while the
// program quits, after `pause` or once one of them has run and then after `pause`,
// and it leaves as the program does, at once.
[[noreturn]] void approve_while_quitting(const fs::path& folder, bool after_one_ran, std::chrono::microseconds pause) {
  const auto environment = platform::process_environment_entries();
  state::RunningCommands running;
  for (int i = 0; i < 4; ++i) {
    std::thread([&] {
      (void)run_approved_command(": > \"$$.ran\"; exec sleep 300", folder, environment, running,
                                 {std::chrono::milliseconds(20000)});
    }).detach();
  }
  if (after_one_ran) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!any_ran(folder)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        (void)running.end_all(std::chrono::milliseconds(1000), std::chrono::milliseconds(1000));
        ::_exit(none_ran);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  std::this_thread::sleep_for(pause);
  const bool all_returned = running.end_all(std::chrono::milliseconds(1000), std::chrono::milliseconds(1000));
  ::_exit(all_returned ? 0 : quit_timed_out);
}

// Runs that program as its child and adopts what it leaves running when it has ended
// (nothing else can become its child): it ends those, and exits with their number.
[[noreturn]] void count_what_outlives(const fs::path& folder, bool after_one_ran, std::chrono::microseconds pause) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ::_exit(201);
  const pid_t program = ::fork();
  if (program < 0) ::_exit(202);
  if (program == 0) approve_while_quitting(folder, after_one_ran, pause);
  const auto status = reap_within(program, std::chrono::milliseconds(20000));
  if (!status) ::kill(program, SIGKILL);
  // Once the program is reaped, what it left has been handed to this process.
  if (!status) (void)::waitpid(program, nullptr, 0);
  const auto left = running_children_of(::getpid());
  for (pid_t pid : left) ::kill(pid, SIGKILL);
  while (::waitpid(-1, nullptr, 0) > 0) {
  }
  if (!status) ::_exit(203);
  if (!WIFEXITED(*status)) ::_exit(204);
  if (WEXITSTATUS(*status) != 0) ::_exit(WEXITSTATUS(*status));
  ::_exit(static_cast<int>(std::min<std::size_t>(left.size(), 100)));
}

// Approvals racing a quit: whether a command starts before the quit, while it ends
// the others or not at all, none runs on once the program has left.
TEST(CommandRunner, NoCommandApprovedAroundAQuitOutlivesTheProgram) {
  TempFolder folder;
  for (int round = 0; round < 50; ++round) {
    const fs::path round_folder = folder / std::to_string(round);
    fs::create_directories(round_folder);
    // The commands work in the round's folder: what they leave ends with the round.
    struct EndAtLast {
      ~EndAtLast() { end_processes_in(folder); }
      fs::path folder;
    } end_at_last{fs::canonical(round_folder)};
    // Every other round quits only once a command runs, so that quits also come
    // while commands run, however slow the machine.
    const bool after_one_ran = round % 2 == 1;
    const auto pause = std::chrono::microseconds(100 * (round / 2));
    const pid_t keeper = ::fork();
    ASSERT_GE(keeper, 0);
    if (keeper == 0) count_what_outlives(round_folder, after_one_ran, pause);
    const auto status = reap_within(keeper, std::chrono::milliseconds(30000));
    if (!status) {
      ::kill(keeper, SIGKILL);
      (void)::waitpid(keeper, nullptr, 0);
      FAIL() << "round " << round << ": the program and what it left did not end within 30 s";
    }
    ASSERT_TRUE(WIFEXITED(*status)) << "round " << round;
    const int code = WEXITSTATUS(*status);
    ASSERT_NE(code, quit_timed_out) << "round " << round << ": the quit did not see every command end";
    ASSERT_NE(code, none_ran) << "round " << round << ": no command ran within 10 s";
    ASSERT_LT(code, 200) << "round " << round << ": the round could not be set up (" << code << ")";
    EXPECT_EQ(code, 0) << "round " << round << ": " << code << " of 4 commands outlived the quit";
  }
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
