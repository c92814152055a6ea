#pragma once
// Console commands requested by a page, run only after the user said yes.
#include <filesystem>
#include <functional>
#include <string>

#include "base/command_result.h"
#include "state/command_approval.h"

namespace tidemote::platform {
class Shell;
}
namespace tidemote::state {
struct AppState;
}

namespace tidemote::workspace {

inline constexpr std::size_t command_max_chars = 4000;
inline constexpr std::size_t purpose_max_chars = 500;
inline constexpr uint64_t approval_lifetime_seconds = 600;

// Runs an approved command in a folder; the real one is run_approved_command.
using CommandRunner = std::function<state::CommandOutput(const std::string& command, const std::filesystem::path&)>;

base::CommandResult cmd_request(state::AppState& state, platform::Shell& shell, const std::string& command,
                                const std::string& purpose);
// Blocks while an approved command runs; the caller is a thread of its own, never the
// loop nor a network command's worker.
base::CommandResult cmd_decide(state::AppState& state, platform::Shell& shell, const std::filesystem::path& root,
                               const std::string& id, bool approved, const CommandRunner& run);
base::CommandResult cmd_get(state::AppState& state, const std::string& id);
base::CommandResult cmd_list_pending(state::AppState& state);

// The page's message for an approved command's output.
std::string decided_message(const state::CommandOutput& output);

}  // namespace tidemote::workspace
