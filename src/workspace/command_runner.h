#pragma once
// Runs one approved console command in the workspace folder under a time limit.
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/os.h"
#include "state/command_approval.h"
#include "state/running_commands.h"

namespace tidemote::workspace {

struct RunLimits {
  std::chrono::milliseconds time_limit{30000};
  // After the process group was ended, how long its output may still take.
  std::chrono::milliseconds grace{2000};
  // After the shell has exited, how long what it wrote may still take to be read: a
  // process it started outside its group may hold the outputs open for ever.
  std::chrono::milliseconds after_exit{250};
};

inline constexpr int command_time_limit_seconds = 30;

// Blocks for at most about time_limit + grace. Never fails: failures are texts in
// stderr, a time-out is timed_out. The command gets exactly `environment`; it is kept
// in `running` while it runs, so that quitting can end it; once quitting has begun it
// does not start.
state::CommandOutput run_approved_command(const std::string& command, const std::filesystem::path& folder,
                                          const platform::EnvironmentEntries& environment,
                                          state::RunningCommands& running, RunLimits limits = {});

}  // namespace tidemote::workspace
