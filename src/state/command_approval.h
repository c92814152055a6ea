#pragma once
// A console command waiting for, or past, the user's approval.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tidemote::state {

enum class ApprovalStatus { pending = 0, approved = 1, rejected = 2, expired = 3 };

struct CommandOutput {
  int32_t exit_code = 0;
  bool timed_out = false;
  std::string stdout_text;
  std::string stderr_text;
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
