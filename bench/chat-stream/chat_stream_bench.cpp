// Chat stream latency: the local relay streams a long reply in many small pieces,
// the chat turn reads it over loopback and emits one "chat-chunk" per piece. For each
// piece: the time from the relay handing it to the socket to the event leaving the
// native side (the shell's emit). Prints the median and the 99th percentile.
//   chat-stream-bench [PIECES] [DELAY_MS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "chat/chat_turn.h"
#include "platform/shell.h"
#include "test_relay.h"

namespace {

using namespace tidemote;
using SteadyClock = std::chrono::steady_clock;

// A shell that only notes when each event leaves.
class TimingShell final : public platform::Shell {
 public:
  std::shared_ptr<platform::Window> get_window(const std::string&) override { return nullptr; }
  platform::Result<std::shared_ptr<platform::Window>> build_window(const platform::WindowConfig&) override {
    return std::unexpected(std::string("no windows here"));
  }
  platform::Status emit(const std::string& event, const platform::Json&) override {
    const auto now = SteadyClock::now();
    std::lock_guard lock(mutex_);
    if (event == "chat-chunk") times_.push_back(now);
    return {};
  }
  platform::Status emit_or_keep(const std::string& event, const platform::Json& payload) override {
    return emit(event, payload);
  }
  void post(std::function<void()> task) override { task(); }
  platform::Status build_tray(const platform::TrayConfig&) override { return {}; }
  void request_exit(int) override {}
  bool on_loop_thread() const override { return true; }

  std::vector<SteadyClock::time_point> times() {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  std::mutex mutex_;
  std::vector<SteadyClock::time_point> times_;
};

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const int pieces = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  const int delay_ms = argc > 2 ? std::max(0, std::atoi(argv[2])) : 2;

  test_relay::TestRelay relay;
  const auto port = relay.start(0);
  if (!port) {
    std::fprintf(stderr, "chat-stream: relay did not start: %s\n", port.error().c_str());
    return 1;
  }

  // The long reply is chosen through the relay's control interface, as tests choose faults.
  nlohmann::json lines = nlohmann::json::array();
  for (int i = 0; i < pieces; ++i) lines.push_back("data: {\"delta\":\"鲸" + std::to_string(i % 10) + "\"}\n\n");
  lines.push_back("data: [DONE]\n\n");
  const nlohmann::json fault = {
      {"route", "/v1/chat"}, {"kind", "stream"}, {"pieces", lines}, {"piece_delay_ms", delay_ms}};
  {
    relay::RelayAccess control{relay.base_url(), "bench", std::nullopt, relay::RelayClient(), false};
    relay::HttpRequest request;
    request.method = "POST";
    request.url = relay.base_url() + "/control/faults";
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = fault.dump();
    const auto answer = control.client.send(request);
    if (!answer || answer->head.status != 200) {
      std::fprintf(stderr, "chat-stream: could not set up the stream\n");
      return 1;
    }
  }

  TimingShell shell;
  const relay::RelayAccess access{relay.base_url(), "bench", std::nullopt, relay::RelayClient(), false};
  const auto reply = chat::request_chat_reply(access, {chat::user_message("讲个长故事")}, {}, "", shell);
  if (!reply) {
    std::fprintf(stderr, "chat-stream: the turn failed: %s\n", reply.error().message.c_str());
    return 1;
  }

  const auto written = relay.stream_piece_times();
  const auto emitted = shell.times();
  if (emitted.size() != static_cast<std::size_t>(pieces) || written.size() < emitted.size()) {
    std::fprintf(stderr, "chat-stream: %zu pieces written, %zu events emitted\n", written.size(), emitted.size());
    return 1;
  }
  std::vector<double> microseconds;
  for (std::size_t i = 0; i < emitted.size(); ++i) {
    microseconds.push_back(std::chrono::duration<double, std::micro>(emitted[i] - written[i]).count());
  }
  std::printf("chat-stream: %d pieces, %d ms apart, over loopback\n", pieces, delay_ms);
  std::printf("  relay write -> chat-chunk emitted: median %.0f us, p99 %.0f us, max %.0f us\n",
              percentile(microseconds, 0.5), percentile(microseconds, 0.99), percentile(microseconds, 1.0));
  return 0;
}
