/*
 * Holds console commands back until the user decides on them. A request is checked, stored as
 * pending under a fresh id in the app state's approvals map, and announced to the pages by an
 * event. A decision finds the record by that id, settles its status once, runs the command if
 * approved, then records, announces and returns the outcome. The map is shared behind a lock,
 * which is held for lookups and changes but not while a command runs or an event is sent.
 */
#include "workspace/command_approvals.h"

#include <algorithm>
#include <vector>

#include "base/code_points.h"
#include "base/time_text.h"
#include "base/unicode_text.h"
#include "platform/shell.h"
#include "state/app_state.h"
#include "state/names.h"
#include "workspace/audit_value.h"
#include "workspace/command_runner.h"

namespace tidemote::workspace {
namespace {

using state::ApprovalStatus;
using state::CmdApproval;

// There is no default case, so a compiler can warn when a status is added without its text; the
// return after the switch serves values outside the enumeration.
const char* status_text(ApprovalStatus status) {
  switch (status) {
    case ApprovalStatus::pending:
      return "pending";
    case ApprovalStatus::approved:
      return "approved";
    case ApprovalStatus::rejected:
      return "rejected";
    case ApprovalStatus::expired:
      return "expired";
  }
  return "pending";
}

// A time before 1970 counts as 0, so a negative count never reaches the unsigned result.
uint64_t seconds_since_1970(std::chrono::system_clock::time_point when) {
  return when.time_since_epoch().count() < 0 ? 0 : base::unix_seconds(when);
}

// has_result is false for a pending or rejected request and while an approved command is still
// running. The output texts are left out; they travel with the decision's answer and event.
nlohmann::ordered_json list_entry(const CmdApproval& record) {
  nlohmann::ordered_json entry;
  entry["id"] = record.id;
  entry["command"] = record.command;
  entry["purpose"] = record.purpose;
  entry["requested_at"] = base::utc_stamp(seconds_since_1970(record.requested_at));
  entry["status"] = status_text(record.status);
  entry["has_result"] = record.result.has_value();
  return entry;
}

// The defaults describe a rejection: nothing executed, no exit code, empty outputs. The reject
// path therefore fills in just the id and the message.
struct Decision {
  std::string id;
  bool approved = false;
  bool executed = false;
  std::optional<int32_t> exit_code;
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;
  std::string message;
};

// A missing code becomes null rather than 0, which would read as a successful exit.
nlohmann::ordered_json optional_code(const std::optional<int32_t>& code) {
  return code ? nlohmann::ordered_json(*code) : nlohmann::ordered_json(nullptr);
}

// Both the answer and the event are built from this object, so a field added here reaches both.
nlohmann::ordered_json decision_result(const Decision& decision) {
  nlohmann::ordered_json result;
  result["id"] = decision.id;
  result["approved"] = decision.approved;
  result["executed"] = decision.executed;
  result["exit_code"] = optional_code(decision.exit_code);
  result["stdout"] = decision.stdout_text;
  result["stderr"] = decision.stderr_text;
  result["timed_out"] = decision.timed_out;
  result["message"] = decision.message;
  return result;
}

// The event carries the same values with its keys in ascending byte order (a plain
// json object keeps its keys sorted).
nlohmann::ordered_json decision_event(const Decision& decision) {
  return nlohmann::ordered_json(nlohmann::json(decision_result(decision)));
}

}  // namespace

// The time-out is tested first because a command ended at the limit may carry an exit code or
// none: timed_out with code 1 must read as a time-out, not as "exited with 1".
std::string decided_message(const state::CommandOutput& output) {
  if (output.timed_out) return "命令超时（" + std::to_string(command_time_limit_seconds) + " 秒）已终止。";
  if (!output.exit_code) return "命令未能启动。";
  return "命令已执行，退出码 " + std::to_string(*output.exit_code) + "。";
}

base::CommandResult cmd_request(state::AppState& state, platform::Shell& shell, const std::string& command,
                                const std::string& purpose) {
  const std::string trimmed(base::trim(command));
  if (trimmed.empty()) return std::unexpected("命令为空");
  // The limit counts code points, not bytes: 4000 Chinese characters pass although they take 12000
  // bytes in UTF-8.
  if (base::code_points(trimmed).size() > command_max_chars) {
    return std::unexpected("命令过长（超过 " + std::to_string(command_max_chars) + " 字符）");
  }
  if (base::code_points(purpose).size() > purpose_max_chars) {
    return std::unexpected("用途说明过长（超过 " + std::to_string(purpose_max_chars) + " 字符）");
  }
  // The atomic increment gives simultaneous requests different ids without the lock. The number is
  // spent even if taking the lock then fails, so ids may have gaps.
  const std::string id = "cmd-" + std::to_string(state.next_approval_id.fetch_add(1));
  {
    auto approvals = state.approvals.lock();
    if (!approvals) return std::unexpected(std::move(approvals.error()));
    (*approvals)->emplace(id, CmdApproval{id, trimmed, purpose, state.clock.now(), ApprovalStatus::pending, {}});
  }
  state.audit(state::audit_tag::cmd_request,
              "id=" + id + " purpose=" + audit_value(purpose) + " command=" + audit_value(command));
  nlohmann::ordered_json payload;
  payload["command"] = command;
  payload["id"] = id;
  payload["purpose"] = purpose;
  (void)shell.emit(state::event_name::cmd_approval_requested, payload);
  return id;
}

base::CommandResult cmd_decide(state::AppState& state, platform::Shell& shell, const std::filesystem::path& root,
                               const std::string& id, bool approved, const CommandRunner& run) {
  std::string command;
  {
    auto approvals = state.approvals.lock();
    if (!approvals) return std::unexpected(std::move(approvals.error()));
    const auto found = (*approvals)->find(id);
    if (found == (*approvals)->end()) return std::unexpected("找不到这条审批单");
    CmdApproval& record = found->second;
    // The test and the change of status happen under one hold of the lock, so of two simultaneous
    // decisions one gets through and the other is told the request was already handled.
    if (record.status != ApprovalStatus::pending) {
      return std::unexpected(std::string("这条审批单已处理（") + status_text(record.status) + "），不能重复决定");
    }
    const auto now = state.clock.now();
    // A clock set back before the request never expires it.
    if (now >= record.requested_at) {
      // The cast drops the fraction of a second: an age of 600.9 s counts as 600 and is still
      // accepted, 601 s is expired.
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - record.requested_at).count();
      if (static_cast<uint64_t>(age) > approval_lifetime_seconds) {
        // Expiry is recorded here, when a decision arrives too late; until then the pending list
        // still shows the request.
        record.status = ApprovalStatus::expired;
        return std::unexpected("审批单已过期（超过 10 分钟），请让 Agent 重新提请");
      }
    }
    // The status is settled before the command starts, so a second decision arriving during the
    // run is refused instead of running it twice.
    record.status = approved ? ApprovalStatus::approved : ApprovalStatus::rejected;
    // Copied out because the record may be touched only under the lock, which ends with this
    // block.
    command = record.command;
  }

  Decision decision;
  decision.id = id;
  if (!approved) {
    decision.message = "你拒绝了这条命令，没有执行。";
    state.audit(state::audit_tag::cmd_reject, "id=" + id);
  } else {
    // The lock is free while the command runs.
    state::CommandOutput output = run(command, root);
    decision.approved = true;
    decision.executed = true;
    decision.exit_code = output.exit_code;
    decision.stdout_text = output.stdout_text;
    decision.stderr_text = output.stderr_text;
    decision.timed_out = output.timed_out;
    decision.message = decided_message(output);
    // The record is looked up again by id, since the earlier reference belongs to a lock already
    // given up and the map may have changed during the run.
    if (auto approvals = state.approvals.lock()) {
      if (const auto found = (*approvals)->find(id); found != (*approvals)->end()) found->second.result = output;
    }
    // A poisoned lock loses only the stored copy; the page still gets the result.
    state.audit(state::audit_tag::cmd_exec,
                "id=" + id + " exit=" +
                    (output.exit_code ? "Some(" + std::to_string(*output.exit_code) + ")" : std::string("None")) +
                    " timed_out=" + (output.timed_out ? "true" : "false") +
                    " stdout_len=" + std::to_string(output.stdout_text.size()) +
                    " stderr_len=" + std::to_string(output.stderr_text.size()));
  }
  (void)shell.emit(state::event_name::cmd_decided, decision_event(decision));
  return decision_result(decision);
}

base::CommandResult cmd_get(state::AppState& state, const std::string& id) {
  auto approvals = state.approvals.lock();
  if (!approvals) return std::unexpected(std::move(approvals.error()));
  const auto found = (*approvals)->find(id);
  if (found == (*approvals)->end()) return std::unexpected("找不到这条审批单");
  return list_entry(found->second);
}

base::CommandResult cmd_list_pending(state::AppState& state) {
  // The records are copied so that sorting and building the answer need no lock.
  std::vector<CmdApproval> pending;
  {
    auto approvals = state.approvals.lock();
    if (!approvals) return std::unexpected(std::move(approvals.error()));
    for (const auto& [id, record] : **approvals) {
      if (record.status == ApprovalStatus::pending) pending.push_back(record);
    }
  }
  // The order is oldest first by whole seconds. Requests made at 5.2 s and 5.9 s compare equal,
  // and the stable sort leaves them in the map's own order.
  std::stable_sort(pending.begin(), pending.end(), [](const CmdApproval& a, const CmdApproval& b) {
    return seconds_since_1970(a.requested_at) < seconds_since_1970(b.requested_at);
  });
  nlohmann::ordered_json result = nlohmann::ordered_json::array();
  for (const auto& record : pending) result.push_back(list_entry(record));
  return result;
}

}  // namespace tidemote::workspace
