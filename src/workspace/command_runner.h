#pragma once
// Runs one approved console command in the workspace folder under a time limit.
#include <chrono>
#include <filesystem>
#include <string>

#include "state/command_approval.h"

namespace tidemote::workspace {

struct RunLimits {
  std::chrono::milliseconds time_limit{30000};
  // After the process group was ended, how long its output may still take.
  std::chrono::milliseconds grace{2000};
};

inline constexpr int command_time_limit_seconds = 30;

// Blocks for at most about time_limit + grace. Never fails: failures are texts in
// stderr, a time-out is timed_out.
state::CommandOutput run_approved_command(const std::string& command, const std::filesystem::path& folder,
                                          RunLimits limits = {});

}  // namespace tidemote::workspace
