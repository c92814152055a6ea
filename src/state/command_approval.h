#pragma once
// A console command waiting for, or past, the user's approval.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tidemote::state {

enum class ApprovalStatus { pending = 0, approved = 1, rejected = 2, expired = 3 };

// What one run of an approved command left behind.
struct CommandOutput {
  std::string stdout_text;
  // The error output, or the start or run failure text.
  std::string stderr_text;
  // Absent when no output came back (a failed start, a run that never delivered).
  std::optional<int32_t> exit_code;
  bool timed_out = false;
  // stdout or stderr was cut to size.
  bool truncated = false;
};

struct CmdApproval {
  std::string id;
  std::string command;
  std::string purpose;
  std::chrono::system_clock::time_point requested_at;
  ApprovalStatus status = ApprovalStatus::pending;
  std::optional<CommandOutput> result;
};

using Approvals = std::map<std::string, CmdApproval>;

}  // namespace tidemote::state
