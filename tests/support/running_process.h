#pragma once
// Whether a process that a test started (directly or through a command) still runs.
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

namespace tidemote::testing {

// Ended and not yet reaped counts as ended: an orphan waits for whoever reaps
// orphans here, which may take its time.
inline bool process_running(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size() || text[name_end + 2] != 'Z';
}

// Waits a bounded while for the process to go; whether it still runs after that.
inline bool still_running_after(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_running(pid)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return process_running(pid);
}

}  // namespace tidemote::testing
