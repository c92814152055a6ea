#pragma once
// The desktop shell on GTK 3 + WebKitGTK: windows with embedded pages, the page
// bridge, events to the pages, the shell's own page commands and the tray.
// Construct, create_configured_windows, then run on the main thread.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "context/app_context.h"
#include "platform/gtk/display_loss.h"
#include "platform/os.h"
#include "platform/shell.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _AppIndicator AppIndicator;
typedef struct _WebKitWebView WebKitWebView;

namespace tidemote::platform::gtk {

class GtkShellWindow;

class GtkShell final : public Shell {
 public:
  // gtk_init must have succeeded before.
  GtkShell(const context::AppContext& context, ShellHooks hooks, RandomSource random, Environment environment);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Creates every window of the configuration; the first failure is the error.
  Status create_configured_windows();
  // Calls the setup hook on the loop thread, then runs the loop; returns the exit code.
  int run();

  std::shared_ptr<Window> get_window(const std::string& label) override;
  Result<std::shared_ptr<Window>> build_window(const WindowConfig& config) override;
  Status emit(const std::string& event, const Json& payload) override;
  Status emit_or_keep(const std::string& event, const Json& payload) override;
  void post(std::function<void()> task) override;
  Status build_tray(const TrayConfig& config) override;
  void request_exit(int code) override;

  bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }

  // Called once, from whichever thread sees it first, when the loop stops running
  // posted work: it has returned, or the program is ending by a signal or the display
  // going away. Work posted from then on never runs, so whoever waits for some stops.
  void on_loop_end(std::function<void()> listener);

  // Used by the windows and the bridge (loop thread).
  const ShellHooks& hooks() const { return hooks_; }
  const std::string& bridge_token() const { return bridge_token_; }
  WebKitWebContext* web_context() const { return web_context_; }
  void window_destroyed(const std::string& label);
  // A live window whose page process new windows share, if any window exists.
  std::shared_ptr<GtkShellWindow> first_page_window();
  // Starts the page loads that waited for `related`'s first page to commit.
  void start_loads_waiting_on(const GtkShellWindow& related);
  void deliver_event(const std::string& event, const std::string& payload_json, const std::string& only_label);
  // A page of window `label` started listening to `event`: it gets a kept one.
  void listener_added(const std::string& label, const std::string& event);
  std::vector<std::shared_ptr<GtkShellWindow>> windows();
  std::shared_ptr<GtkShellWindow> find_window(const std::string& label);
  void dispatch(Invocation invocation);

#ifdef TIDEMOTE_TEST_CONTROL
  // Test-only: what a window shows and how far its page has come (loop thread).
  nlohmann::json describe_windows_for_test();
  // Test-only: the tray's icon and icon theme path (loop thread); null before a tray.
  nlohmann::json describe_tray_for_test();
  // Test-only: every window paints directly, the transparent one too, as the benchmarks'
  // yardstick of the painting before the pet window was composited (its picture leaves
  // trails on a compositing desktop). Set by TIDEMOTE_TEST_DIRECT_PAINTING=1.
  bool direct_painting_for_test() const { return environment_("TIDEMOTE_TEST_DIRECT_PAINTING") == "1"; }
#endif

 private:
  Result<std::string> write_tray_icon();
  static void serve_page(WebKitURISchemeRequest* request, void* shell);
  void serve_page_request(WebKitURISchemeRequest* request);
  // SIGHUP, SIGINT or SIGTERM (a closed terminal, Ctrl+C, the session ending): what the
  // program runs for the user ends first, then the program ends as the signal says.
  void end_by_signal(int number);
  void loop_ending();
  template <int Number>
  static int on_end_signal(void* self);  // a GSourceFunc

  const context::AppContext context_;
  ShellHooks hooks_;
  RandomSource random_;
  Environment environment_;
  std::thread::id loop_thread_;
  std::string bridge_token_;
  WebKitWebContext* web_context_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::shared_ptr<TrayConfig> tray_;
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkShellWindow>> windows_;
  // Payloads (JSON text) of events that no page listened to yet, by event (loop thread).
  std::map<std::string, std::string> kept_events_;
  std::atomic<int> exit_code_ = 0;
  std::atomic<bool> running_ = false;
  std::mutex loop_end_mutex_;
  bool loop_ended_ = false;
  std::vector<std::function<void()>> loop_end_listeners_;
  // The display going away ends the program at once: the exit hook runs first.
  std::unique_ptr<DisplayLossWatch> display_loss_;
};

}  // namespace tidemote::platform::gtk
