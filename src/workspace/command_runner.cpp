#include "workspace/command_runner.h"

#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/child_process.h"
#include "workspace/command_output_text.h"

namespace tidemote::workspace {
namespace {

using Delivery = std::expected<platform::ChildCapture, std::string>;

// Far above what reaches the pages (each decoded text is cut to output_text_limit,
// and no decoding turns four bytes into less than one), far below what a flooding
// command could fill memory with.
constexpr std::size_t kept_output_bytes = 4 * output_text_limit;

// The runner: reads both outputs, waits for the process, sends what it got.
void command_output_reader(std::shared_ptr<platform::ChildProcess> child, std::chrono::milliseconds after_exit,
                           std::promise<Delivery> channel) {
  channel.set_value(child->collect(kept_output_bytes, after_exit));
}

// Keeps a run in the running commands from before its start until it returns, so
// that a quit never falls between the start and the keeping.
class KeptWhileRunning {
 public:
  explicit KeptWhileRunning(state::RunningCommands& running) : running_(running), admitted_(running.begin_start()) {}
  ~KeptWhileRunning() {
    if (admitted_ && !handed_over_) running_.started(nullptr);
    if (child_ != nullptr) running_.remove(child_);
  }
  KeptWhileRunning(const KeptWhileRunning&) = delete;
  KeptWhileRunning& operator=(const KeptWhileRunning&) = delete;

  // False once quitting has begun: the command must not start.
  bool admitted() const { return admitted_; }
  // When quitting has begun meanwhile, the command ends at once, and its run with it.
  void keep(std::shared_ptr<platform::ChildProcess> child) {
    child_ = std::move(child);
    handed_over_ = true;
    running_.started(child_);
  }

 private:
  state::RunningCommands& running_;
  const bool admitted_;
  bool handed_over_ = false;
  std::shared_ptr<platform::ChildProcess> child_;
};

state::CommandOutput output_from(const platform::ChildCapture& capture, bool timed_out) {
  state::CommandOutput output;
  auto [out, out_cut] = truncate_command_output(decode_command_output(capture.stdout_bytes, capture.stdout_cut));
  auto [err, err_cut] = truncate_command_output(decode_command_output(capture.stderr_bytes, capture.stderr_cut));
  output.stdout_text = std::move(out);
  output.stderr_text = std::move(err);
  // Ended at the limit: the code a terminated process is given.
  output.exit_code = capture.ended_by_request ? 1 : capture.exit_code;
  output.timed_out = timed_out;
  output.truncated = out_cut || err_cut || capture.stdout_cut || capture.stderr_cut;
  return output;
}

state::CommandOutput failure(std::string text) {
  state::CommandOutput output;
  output.stderr_text = std::move(text);
  return output;
}

}  // namespace

state::CommandOutput run_approved_command(const std::string& command, const std::filesystem::path& folder,
                                          const platform::EnvironmentEntries& environment,
                                          state::RunningCommands& running, RunLimits limits) {
  KeptWhileRunning kept(running);
  if (!kept.admitted()) return failure("启动失败：程序正在退出");
  auto child = platform::start_shell_command(command, folder, environment);
  if (!child) return failure("启动失败：" + child.error());
  kept.keep(*child);

  std::promise<Delivery> channel;
  std::future<Delivery> arrival = channel.get_future();
  try {
    std::thread(command_output_reader, *child, limits.after_exit, std::move(channel)).detach();
  } catch (const std::system_error& error) {
    // No runner: nothing would read its output, so it is ended at once.
    (*child)->end_group(platform::GroupEnd::force);
    return failure(std::string("执行失败：") + error.what());
  }

  const auto take = [&](bool timed_out) -> state::CommandOutput {
    try {
      Delivery delivered = arrival.get();
      if (delivered) return output_from(*delivered, timed_out);
      if (timed_out) {
        state::CommandOutput none;
        none.timed_out = true;
        return none;
      }
      return failure("执行失败：" + delivered.error());
    } catch (const std::future_error&) {
      // The runner ended without sending.
      state::CommandOutput lost = failure(timed_out ? "" : "执行失败：子进程句柄丢失");
      lost.timed_out = timed_out;
      return lost;
    }
  };

  if (arrival.wait_for(limits.time_limit) == std::future_status::ready) return take(false);
  // The whole group, so that no child keeps running after the user was told it stopped.
  (*child)->end_group(platform::GroupEnd::force);
  if (arrival.wait_for(limits.grace) == std::future_status::ready) return take(true);
  state::CommandOutput none;
  none.timed_out = true;
  return none;
}

}  // namespace tidemote::workspace
