#pragma once
// An in-process shell for tests: windows are records, page calls are delivered by
// the test, emitted events are captured and tray items can be clicked.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.h"
#include "platform/shell_command_host.h"

namespace tidemote::platform {

struct HeadlessWindowState {
  WindowConfig config;
  double logical_width = 0;
  double logical_height = 0;
  PhysicalPosition outer_position;
  double scale_factor = 1.0;
  std::optional<Monitor> monitor;
  bool visible = false;
  bool focused = false;
  bool ignore_cursor_events = false;
  std::vector<LogicalRect> input_regions;
  double page_zoom = 1.0;
  bool maximized = false;
  // Operations that fail with this text when set (by name: "set_inner_size", "show", ...).
  std::map<std::string, std::string> failures;
  std::vector<std::string> operations;  // log of the operations applied, in order
};

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(std::shared_ptr<std::mutex> mutex, WindowConfig config, std::thread::id loop_thread);
  std::string label() const override;
  Status set_inner_size(double logical_width, double logical_height) override;
  Result<PhysicalSize> inner_size() override;
  Result<PhysicalPosition> outer_position() override;
  Status set_outer_position(PhysicalPosition position) override;
  Result<double> scale_factor() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Status show() override;
  Status hide() override;
  Result<bool> is_visible() override;
  Status set_focus() override;
  Status set_ignore_cursor_events(bool ignore) override;
  Status set_input_regions(std::vector<LogicalRect> regions) override;
  Result<double> page_zoom() override;
  Result<WindowFacts> facts() override;
  Result<std::vector<Monitor>> monitors() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<PhysicalPosition> cursor_position() override;
  Status start_dragging() override;
  Status toggle_maximize() override;

  // Test access: a copy of the state, and changes to it.
  HeadlessWindowState snapshot() const;
  void update(const std::function<void(HeadlessWindowState&)>& change);

 private:
  Status check(const std::string& operation);
  std::shared_ptr<std::mutex> mutex_;
  std::thread::id loop_thread_;
  HeadlessWindowState state_;
};

struct CapturedEvent {
  std::string name;
  Json payload;
};

struct CallAnswer {
  bool ok = false;
  Json value;
};

class HeadlessShell final : public Shell, private ShellCommandHost {
 public:
  // The thread that makes the shell is its loop thread.
  explicit HeadlessShell(ShellHooks hooks = {});
  ~HeadlessShell() override;

  std::shared_ptr<Window> get_window(const std::string& label) override;
  Result<std::shared_ptr<Window>> build_window(const WindowConfig& config) override;
  Status emit(const std::string& event, const Json& payload) override;
  // Captured at once when a page listens to the event (plugin:event|listen); else kept
  // until one does.
  Status emit_or_keep(const std::string& event, const Json& payload) override;
  void post(std::function<void()> task) override;
  Status build_tray(const TrayConfig& config) override;
  void request_exit(int code) override;
  bool on_loop_thread() const override;

  // --- test side ---
  // Creates the configured windows and runs the setup hook, as the real shell does.
  Status start(const std::vector<WindowConfig>& windows);
  std::shared_ptr<HeadlessWindow> window(const std::string& label);
  void destroy_window(const std::string& label);
  // Sends a page call through the shell's routing (shell commands, dispatcher,
  // "not found") and waits for its answer; runs posted loop tasks meanwhile.
  // Events that pages send each other reach `events()` as well.
  CallAnswer call(const std::string& name, const std::string& args_json = "{}",
                  const std::string& window_label = "main");
  // Asks to close a window; the window-event hook may prevent it.
  void request_close(const std::string& label);
  // The desktop's text scale changed: every window's page takes `zoom`, and each gets
  // the zoom_changed event, as the real shell does.
  void change_page_zoom(double zoom);
  void second_launch();
  void click_tray_item(const std::string& id);
  // Runs loop tasks posted so far.
  void run_pending();
  std::vector<CapturedEvent> events() const;
  std::vector<CapturedEvent> events_named(const std::string& name) const;
  void clear_events();
  std::optional<TrayConfig> tray() const;
  std::optional<int> exit_code() const;
  // What the real shell does once its loop has ended: runs the exit hook.
  void end_loop();
  // Makes emit fail with this text (empty: succeed).
  void set_emit_failure(std::string text);
  // The monitor of the windows built from now on (default 1920 x 1080 at the origin).
  void set_monitor(Monitor monitor);

 private:
  // What the shell-command router needs; listeners by window label.
  std::shared_ptr<Window> find_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  void add_listener(const std::string& window_label, const std::string& event, int64_t handler) override;
  void remove_listener(const std::string& window_label, const std::string& event, int64_t handler) override;
  void deliver_event(const std::string& event, const Json& payload, const std::string& only_label) override;

  ShellHooks hooks_;
  std::thread::id loop_thread_ = std::this_thread::get_id();
  std::map<std::string, std::map<std::string, std::set<int64_t>>> listeners_;
  std::map<std::string, Json> kept_events_;
  std::optional<Monitor> monitor_;
  std::shared_ptr<std::mutex> window_mutex_ = std::make_shared<std::mutex>();
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, std::shared_ptr<HeadlessWindow>> windows_;
  std::vector<CapturedEvent> events_;
  std::deque<std::function<void()>> posted_;
  std::optional<TrayConfig> tray_;
  std::optional<int> exit_code_;
  std::string emit_failure_;
};

}  // namespace tidemote::platform
