#pragma once
// A shell command run as a child process in its own process group, with both
// outputs piped and standard input from the null device.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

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

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Reads both outputs to their end at the same time, keeping at most `keep` bytes of
  // each (the rest is read and dropped), then waits for the process. Call once.
  virtual std::expected<ChildCapture, std::string> collect(std::size_t keep) = 0;
  // Kills every process of the group; harmless once the process has been waited for.
  virtual void end_group() = 0;
};

// "/bin/sh -c -- command" in `folder`; the error is the system's text.
std::expected<std::shared_ptr<ChildProcess>, std::string> start_shell_command(const std::string& command,
                                                                              const std::filesystem::path& folder);

}  // namespace tidemote::platform
