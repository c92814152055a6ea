#pragma once
// One shell window: a GtkWindow holding a WebKitWebView that shows one of our pages.
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell.h"

namespace tidemote::platform::gtk {

class GtkShell;

class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  GtkShellWindow(GtkShell& shell, WindowConfig config);
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  // Builds the widgets and starts loading the page (loop thread).
  Status create();

  std::string label() const override { return config_.label; }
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

  // Loop thread only, below.
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  const WindowConfig& config() const { return config_; }
  bool alive() const { return window_ != nullptr; }
  // The page's event subscriptions (event name → handler ids), reset on every page load.
  void add_listener(const std::string& event, int64_t id) { listeners_[event].insert(id); }
  void remove_listener(const std::string& event, int64_t id);
  bool listens_to(const std::string& event) const;
  void evaluate_script(const std::string& script);
  std::optional<double> load_finished_ms() const { return load_finished_ms_; }
  // When the first load started and committed, like load_finished_ms.
  std::optional<double> load_started_ms() const { return load_started_ms_; }
  std::optional<double> load_committed_ms() const { return load_committed_ms_; }
  // When the window first appeared on the screen, like load_finished_ms since process start.
  std::optional<double> mapped_ms() const { return mapped_ms_; }
  // Whether the X server has mapped the window: GTK counts a window mapped as soon as it
  // asks for the map, before the server has done it.
  bool mapped_on_screen() const { return mapped_on_screen_; }
  bool uri_is_ours() const;
  // Starts loading the page if it has not started yet, or once the window it shares its
  // page process with has committed its first page; a window hidden at start loads it
  // only when first shown.
  void load_page();
  bool page_requested() const { return page_requested_; }
  // Starts this window's load if it was waiting for `related`'s first page.
  void start_load_waiting_on(const GtkShellWindow& related);

 private:
  bool check_alive(std::string& error) const;
  void connect_signals();
  void fire(WindowEventKind kind, bool* prevent = nullptr);
  void apply_input_shape();
  // The page's zoom: the window's logical pixels to one CSS pixel of its page.
  double current_zoom() const;
  void apply_size_limits(double zoom);
  // Resizable windows, below. A window length pair in GTK's logical pixels.
  struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
  };
  // The size the window takes at `zoom`: the size chosen for it, else its configured
  // size zoomed and kept within its monitor's work area; within its zoomed limits.
  WindowSize size_at_zoom(double zoom) const;
  WindowSize within_limits(WindowSize size, double zoom) const;
  // Gives the window the size for a new zoom and keeps it whole on its monitor.
  void fit_to_zoom(double zoom);
  void ask_size(WindowSize size);
  // Whether a size the window was given came from the program or from the user.
  void note_size(WindowSize seen, WindowSize before);
  void keep_on_work_area(WindowSize size);
  GdkMonitor* placement_monitor() const;
  WindowSize frame_margins() const;
  void start_load();
  void first_page_settled();
  void show_when_loaded();
  void show_now();
  void cancel_pending_show();
  static gboolean on_show_bound(gpointer self);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_text_scale_changed(GObject*, GParamSpec*, gpointer self);
  void stop_following_text_scale();
  static gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_draw_clear(GtkWidget*, cairo_t* cr, gpointer);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);

  GtkShell& shell_;
  WindowConfig config_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  std::map<std::string, std::set<int64_t>> listeners_;
  std::optional<double> load_started_ms_;
  std::optional<double> load_committed_ms_;
  std::optional<double> load_finished_ms_;
  std::optional<double> mapped_ms_;
  bool mapped_on_screen_ = false;
  int last_x_ = 0, last_y_ = 0, last_width_ = 0, last_height_ = 0;
  gint64 last_crash_reload_us_ = 0;
  // Loop thread only: the first show waits for the page (and the focus with it).
  bool page_requested_ = false;
  // Loop thread only: the window whose page process this one shares; this window's first
  // load waits until that window's first page has committed.
  std::weak_ptr<GtkShellWindow> related_window_;
  bool load_waiting_ = false;
  bool first_page_settled_ = false;
  bool show_pending_ = false;
  bool focus_pending_ = false;
  guint show_bound_source_ = 0;
  // Loop thread only: the click-through switch and where the window still catches the pointer.
  bool ignore_cursor_events_ = false;
  std::vector<LogicalRect> input_regions_;
  // The page zoom the size limits were last given to GTK at (none yet).
  double limits_zoom_ = 0;
  // Loop thread only, resizable windows: the sizes the program last asked for, which
  // come back in configure events, and a size chosen for the window (by hand, or by a
  // page), which a new zoom keeps instead of the configured one.
  std::vector<WindowSize> asked_sizes_;
  std::optional<WindowSize> chosen_size_;
  // Loop thread only: the screen's settings, whose font resolution (the desktop's text
  // scale) the page zoom follows, and the handler that hears it change.
  GtkSettings* screen_settings_ = nullptr;
  gulong text_scale_handler_ = 0;
};

}  // namespace tidemote::platform::gtk
