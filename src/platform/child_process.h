#pragma once
// A shell command run as a child process in its own process group, with both
// outputs piped, standard input from the null device, no other descriptor of the
// program's open, and the environment it is given.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/os.h"

namespace tidemote::platform {

struct ChildCapture {
  std::string stdout_bytes;
  std::string stderr_bytes;
  // Whether more came than was kept.
  bool stdout_cut = false;
  bool stderr_cut = false;
  // The exit status; a process ended by a signal reports 128 plus the signal number.
  int32_t exit_code = 0;
  // It was ended by `end_group`.
  bool ended_by_request = false;
};

// How `end_group` ends a group: asked (SIGTERM), so that its processes may end in
// their own way, or forced (SIGKILL).
enum class GroupEnd { ask, force };

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Reads both outputs at the same time, keeping at most `keep` bytes of each (the rest
  // is read and dropped), until the shell has exited; then ends what it left in its
  // group and reads what is still there for at most `after_exit` (a process that left
  // the group may hold the outputs open for ever), and reaps the shell. Call once.
  virtual std::expected<ChildCapture, std::string> collect(std::size_t keep, std::chrono::milliseconds after_exit) = 0;
  // Signals every process of the group; harmless once the shell has been reaped.
  virtual void end_group(GroupEnd how) = 0;
};

// "/bin/sh -c -- command" in `folder` with exactly `environment`; the error is the
// system's text.
std::expected<std::shared_ptr<ChildProcess>, std::string> start_shell_command(const std::string& command,
                                                                              const std::filesystem::path& folder,
                                                                              const EnvironmentEntries& environment);

}  // namespace tidemote::platform
