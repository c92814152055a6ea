/*
 * Maps the pages' workspace commands to the functions that do the work. A handler runs inside
 * state::with_state, reads its arguments from the CommandCall and stops at the first argument
 * error, so nothing is called with half of its input. Handlers that need a folder look it up
 * afresh through root_of, so a changed setting applies from the next call. workspace_commands ties
 * each handler to its command name and to the thread it runs on.
 */
#include "workspace/workspace_commands.h"

#include "state/app_state.h"
#include "state/program.h"
#include "workspace/command_approvals.h"
#include "workspace/command_runner.h"
#include "workspace/file_tools.h"
#include "workspace/workspace_folder.h"

namespace tidemote::workspace {
namespace {

using state::AppState;
using state::CommandCall;
using state::CommandResult;

// workspace_root takes the user_settings lock for this read and falls back to the default folder
// when the setting is blank. The folder is neither created nor resolved here; the path may not
// exist.
std::filesystem::path root_of(CommandCall& call, AppState& state) {
  return workspace_root(state, call.program().environment().environment);
}

// A file tool: the relative path, then the tool.
template <typename Tool>
CommandResult with_relative_path(CommandCall& call, Tool tool) {
  // Tool is called as tool(state, root, relative), and its result must convert to CommandResult.
  // The path argument is read first, so a bad one returns before the folder is looked up.
  return state::with_state(call, [&](AppState& state) -> CommandResult {
    auto relative = call.text("relPath");
    if (!relative) return std::unexpected(relative.error());
    return tool(state, root_of(call, state), *relative);
  });
}

CommandResult file_read_command(CommandCall& call) {
  return with_relative_path(call, [](AppState& state, const std::filesystem::path& root, const std::string& relative) {
    return file_read(state, root, relative);
  });
}

// Reads its arguments by hand because with_relative_path passes on only the path. With both
// arguments bad, the error for relPath is the one returned.
CommandResult file_write_command(CommandCall& call) {
  return state::with_state(call, [&](AppState& state) -> CommandResult {
    auto relative = call.text("relPath");
    if (!relative) return std::unexpected(relative.error());
    auto content = call.text("content");
    if (!content) return std::unexpected(content.error());
    return file_write(state, root_of(call, state), *relative, *content);
  });
}

CommandResult file_create_command(CommandCall& call) {
  return with_relative_path(call, [](AppState& state, const std::filesystem::path& root, const std::string& relative) {
    return file_create(state, root, relative);
  });
}

CommandResult file_list_dir_command(CommandCall& call) {
  return with_relative_path(call, [](AppState& state, const std::filesystem::path& root, const std::string& relative) {
    return file_list_dir(state, root, relative);
  });
}

CommandResult get_workspace_root_command(CommandCall& call) {
  return state::with_state(call, [&](AppState& state) -> CommandResult { return root_of(call, state).string(); });
}

// The path goes on as the page sent it; this handler does no trimming or checking of its own.
CommandResult set_workspace_root_command(CommandCall& call) {
  return state::with_state(call, [&](AppState& state) -> CommandResult {
    auto path = call.text("path");
    if (!path) return std::unexpected(path.error());
    return set_workspace_root(state, *path);
  });
}

// Passes neither a folder nor a runner. Both come in with cmd_decide, so the folder is the one in
// force at the decision, not at the request.
CommandResult cmd_request_command(CommandCall& call) {
  return state::with_state(call, [&](AppState& state) -> CommandResult {
    auto command = call.text("command");
    if (!command) return std::unexpected(command.error());
    auto purpose = call.text("purpose");
    if (!purpose) return std::unexpected(purpose.error());
    return cmd_request(state, call.shell(), *command, *purpose);
  });
}

CommandResult cmd_decide_command(CommandCall& call) {
  return state::with_state(call, [&](AppState& state) -> CommandResult {
    // The folder is read before anything else, as the user saw it when deciding.
    const auto root = root_of(call, state);
    auto id = call.text("id");
    if (!id) return std::unexpected(id.error());
    // An unreadable answer ends the call with its error; it counts neither as approval nor as
    // refusal.
    auto approved = call.boolean("approved");
    if (!approved) return std::unexpected(approved.error());
    const auto& environment = call.program().environment().command_environment;
    // The runner captures this call's locals by reference, so cmd_decide may use it only until it
    // returns and must not keep it.
    return cmd_decide(state, call.shell(), root, *id, *approved,
                      [&](const std::string& command, const std::filesystem::path& folder) {
                        // Runs in the folder cmd_decide hands over, not in the captured root, so
                        // cmd_decide has the last word on where the command works.
                        return run_approved_command(command, folder, environment, state.running_commands);
                      });
  });
}

CommandResult cmd_get_command(CommandCall& call) {
  return state::with_state(call, [&](AppState& state) -> CommandResult {
    auto id = call.text("id");
    if (!id) return std::unexpected(id.error());
    return cmd_get(state, *id);
  });
}

CommandResult cmd_list_pending_command(CommandCall& call) {
  return state::with_state(call, [&](AppState& state) -> CommandResult { return cmd_list_pending(state); });
}

}  // namespace

// The handlers have internal linkage, so this table is how other files reach them; a new handler
// needs a row here. The array is static and outlives the call.
state::CommandRows workspace_commands() {
  static constexpr state::CommandEntry rows[] = {
      {"file_read", state::CommandRun::on_loop, &file_read_command},
      {"file_write", state::CommandRun::on_loop, &file_write_command},
      {"file_create", state::CommandRun::on_loop, &file_create_command},
      {"file_list_dir", state::CommandRun::on_loop, &file_list_dir_command},
      {"get_workspace_root", state::CommandRun::on_loop, &get_workspace_root_command},
      {"set_workspace_root", state::CommandRun::on_loop, &set_workspace_root_command},
      {"cmd_request", state::CommandRun::on_loop, &cmd_request_command},
      // An approved command runs for up to about 32 s: never on the loop, and never
      // on a worker that a network command could be waiting for.
      {"cmd_decide", state::CommandRun::on_own_thread, &cmd_decide_command},
      {"cmd_get", state::CommandRun::on_loop, &cmd_get_command},
      {"cmd_list_pending", state::CommandRun::on_loop, &cmd_list_pending_command},
  };
  return rows;
}

}  // namespace tidemote::workspace
