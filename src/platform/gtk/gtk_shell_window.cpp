#include "platform/gtk/gtk_shell_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>

#include "context/bridge_call.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/page_bridge.h"
#include "platform/gtk/process_clock.h"
#include "platform/gtk/sizeless_web_view.h"
#include "platform/loop_wait.h"

namespace tidemote::platform::gtk {

namespace {

int to_physical(double logical, int scale) { return static_cast<int>(logical * scale); }

// How long a window shown for the first time waits for its page before it shows anyway.
constexpr guint first_show_wait_ms = 1500;

// Only the compositor hands each frame over whole. The direct painting path lays the
// changed area over the old picture, so on a transparent window whatever the page stops
// painting (a hidden bubble or menu, the whale's last position) stays, and its soft
// shadow darkens with every step. The page holds its own frame rate down instead. An
// opaque window repaints every pixel it changes, so it paints directly: a compositor
// of its own costs the page process a second rendering context and its buffers.
WebKitHardwareAccelerationPolicy painting_policy(bool transparent) {
  return transparent ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

Monitor monitor_record(GdkMonitor* monitor) {
  GdkRectangle area{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor result;
  result.position = {to_physical(area.x, scale), to_physical(area.y, scale)};
  result.size = {to_physical(area.width, scale), to_physical(area.height, scale)};
  result.scale_factor = scale;
  if (const char* model = gdk_monitor_get_model(monitor)) result.name = model;
  result.work_position = {to_physical(work.x, scale), to_physical(work.y, scale)};
  result.work_size = {to_physical(work.width, scale), to_physical(work.height, scale)};
  return result;
}

GdkDevice* pointer_device(GdkDisplay* display) {
  GdkSeat* seat = gdk_display_get_default_seat(display);
  return seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
}

bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface != nullptr && (gdk_window_get_state(surface) & state) != 0;
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkShell& shell, WindowConfig config) : shell_(shell), config_(std::move(config)) {}

GtkShellWindow::~GtkShellWindow() {
  stop_following_text_scale();
  if (show_bound_source_ != 0) g_source_remove(show_bound_source_);
  if (content_manager_ != nullptr) g_object_unref(content_manager_);
}

bool GtkShellWindow::check_alive(std::string& error) const {
  if (window_ != nullptr) return true;
  error = "window `" + config_.label + "` no longer exists";
  return false;
}

Status GtkShellWindow::create() {
  content_manager_ = webkit_user_content_manager_new();
  g_signal_connect(content_manager_,
                   (std::string("script-message-with-reply-received::") + bridge_handler_name).c_str(),
                   G_CALLBACK(on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, bridge_handler_name,
                                                                              nullptr)) {
    return std::unexpected(std::string("cannot register the page bridge"));
  }
  const std::string origin_pattern = std::string(page_origin) + "*";
  const char* const allow_list[] = {origin_pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(shell_.bridge_token()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_manager_, script);
  webkit_user_script_unref(script);

  // Our windows share one page process (each one costs about 150 MiB otherwise);
  // each keeps its own content manager, which is how a call names its window.
  // The settings go in at construction: a view whose compositing policy changes
  // after it exists takes its shared page process down when a second window is
  // shown before the pages have loaded.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  WebKitHardwareAccelerationPolicy policy = painting_policy(config_.transparent);
#ifdef TIDEMOTE_TEST_CONTROL
  if (shell_.direct_painting_for_test()) policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
#endif
  webkit_settings_set_hardware_acceleration_policy(settings, policy);
#ifdef TIDEMOTE_TEST_CONTROL
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  if (auto related = shell_.first_page_window()) {
    related_window_ = related;
    view_ = WEBKIT_WEB_VIEW(g_object_new(sizeless_web_view_get_type(), "related-view", related->web_view(),
                                         "user-content-manager", content_manager_, "settings", settings, nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(sizeless_web_view_get_type(), "web-context", shell_.web_context(),
                                         "user-content-manager", content_manager_, "settings", settings, nullptr));
  }
  g_object_unref(settings);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_decorated(window_, config_.decorations);
  gtk_window_set_resizable(window_, config_.resizable);
  gtk_window_set_keep_above(window_, config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, config_.skip_taskbar);
  gtk_window_set_accept_focus(window_, TRUE);
  gtk_window_set_focus_on_map(window_, config_.focus);

  apply_size_limits(current_zoom());

  if (config_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    g_signal_connect(window_, "draw", G_CALLBACK(on_draw_clear), nullptr);
    const GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }

  // A window that cannot be resized takes its size from its content's request.
  if (config_.resizable) {
    const WindowSize size = size_at_zoom(current_zoom());
    asked_sizes_.push_back(size);
    gtk_window_set_default_size(window_, size.width, size.height);
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(window_), static_cast<int>(config_.width), static_cast<int>(config_.height));
  }
  if (config_.x && config_.y) {
    gtk_window_move(window_, static_cast<int>(*config_.x), static_cast<int>(*config_.y));
  } else {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  connect_signals();
  // A window hidden at start loads its page when it is first shown: a page kept loaded
  // out of sight holds its document, scripts and fonts in the page process (about
  // 20 MiB for the settings page) though most runs never open it.
  if (config_.visible) {
    load_page();
    gtk_widget_show(GTK_WIDGET(window_));
  }
  return {};
}

void GtkShellWindow::load_page() {
  if (page_requested_ || view_ == nullptr) return;
  page_requested_ = true;
  // Two first loads racing while the shared page process starts can leave this page in
  // a second process, committed and then dropped, never finishing: this one starts once
  // the related window's first page has committed.
  auto related = related_window_.lock();
  if (related && related->alive() && related->page_requested_ && !related->first_page_settled_) {
    load_waiting_ = true;
    return;
  }
  start_load();
}

void GtkShellWindow::start_load() {
  load_waiting_ = false;
  if (view_ != nullptr) webkit_web_view_load_uri(view_, (std::string(page_origin) + config_.page).c_str());
}

void GtkShellWindow::start_load_waiting_on(const GtkShellWindow& related) {
  if (load_waiting_ && related_window_.lock().get() == &related) start_load();
}

// The first page has committed, failed or lost its process: loads waiting on it go ahead.
void GtkShellWindow::first_page_settled() {
  if (first_page_settled_) return;
  first_page_settled_ = true;
  shell_.start_loads_waiting_on(*this);
}

void GtkShellWindow::show_when_loaded() {
  load_page();
  if (load_finished_ms_ || gtk_widget_get_visible(GTK_WIDGET(window_))) {
    show_now();
    return;
  }
  // Shown once its page has loaded, so that the window does not open blank; within a
  // bound, so that a page that never finishes still gets its window.
  show_pending_ = true;
  if (show_bound_source_ == 0) show_bound_source_ = g_timeout_add(first_show_wait_ms, &on_show_bound, this);
}

void GtkShellWindow::show_now() {
  const bool focus = focus_pending_;
  cancel_pending_show();
  if (window_ == nullptr) return;
  gtk_widget_show(GTK_WIDGET(window_));
  if (!focus) return;
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_))) {
    gdk_window_focus(surface, gtk_get_current_event_time());
  }
}

void GtkShellWindow::cancel_pending_show() {
  show_pending_ = false;
  focus_pending_ = false;
  if (show_bound_source_ != 0) g_source_remove(show_bound_source_);
  show_bound_source_ = 0;
}

gboolean GtkShellWindow::on_show_bound(gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  window->show_bound_source_ = 0;
  window->show_now();
  return G_SOURCE_REMOVE;
}

void GtkShellWindow::connect_signals() {
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map_event), this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(on_unmap_event), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // A settings daemon changes the text scale (Xft/DPI) at run time; WebKit zooms the
  // page anew, so the window's sizes must follow.
  screen_settings_ = gtk_settings_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(window_)));
  text_scale_handler_ =
      g_signal_connect(screen_settings_, "notify::gtk-xft-dpi", G_CALLBACK(on_text_scale_changed), this);
}

void GtkShellWindow::stop_following_text_scale() {
  if (text_scale_handler_ != 0) g_signal_handler_disconnect(screen_settings_, text_scale_handler_);
  text_scale_handler_ = 0;
  screen_settings_ = nullptr;
}

// GTK has taken the new resolution by the time its notify handlers run.
void GtkShellWindow::on_text_scale_changed(GObject*, GParamSpec*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  if (!window->alive()) return;
  const double zoom = window->current_zoom();
  // A daemon may load the same resolution again: a window moved partly off the screen
  // by the user then stays where it is.
  const bool changed = zoom != window->limits_zoom_;
  window->apply_size_limits(zoom);
  if (changed) window->fit_to_zoom(zoom);
  window->fire(WindowEventKind::zoom_changed);
}

Status GtkShellWindow::set_inner_size(double logical_width, double logical_height) {
  return wait_on_loop_status(shell_, [this, logical_width, logical_height]() -> Status {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    if (!(logical_width > 0) || !(logical_height > 0) || logical_width > largest_window_length ||
        logical_height > largest_window_length) {
      return std::unexpected(std::string("invalid window size"));
    }
    const double zoom = current_zoom();
    apply_size_limits(zoom);
    double width = logical_width;
    double height = logical_height;
    if (config_.min_width) width = std::max(width, *config_.min_width * zoom);
    if (config_.min_height) height = std::max(height, *config_.min_height * zoom);
    if (config_.max_width) width = std::min(width, *config_.max_width * zoom);
    if (config_.max_height) height = std::min(height, *config_.max_height * zoom);
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    if (gtk_window_get_resizable(window_)) {
      // A size given on purpose is kept through zoom changes, as one set by hand is.
      chosen_size_ = WindowSize{w, h};
      ask_size(*chosen_size_);
    } else {
      gtk_widget_set_size_request(GTK_WIDGET(window_), w, h);
      gtk_window_resize(window_, w, h);
      // Such a window is exactly its content's natural size, whatever it is asked for.
      GtkRequisition natural{};
      gtk_widget_get_preferred_size(GTK_WIDGET(window_), nullptr, &natural);
      if (natural.width != w || natural.height != h) {
        return std::unexpected("the window's content holds it at " + std::to_string(natural.width) + "x" +
                               std::to_string(natural.height) + ", not " + std::to_string(w) + "x" + std::to_string(h));
      }
    }
    return {};
  });
}

Result<PhysicalSize> GtkShellWindow::inner_size() {
  return wait_on_loop<PhysicalSize>(shell_, [this]() -> Result<PhysicalSize> {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return PhysicalSize{width * scale, height * scale};
  });
}

Result<PhysicalPosition> GtkShellWindow::outer_position() {
  return wait_on_loop<PhysicalPosition>(shell_, [this]() -> Result<PhysicalPosition> {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    int x = 0;
    int y = 0;
    gtk_window_get_position(window_, &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return PhysicalPosition{x * scale, y * scale};
  });
}

Status GtkShellWindow::set_outer_position(PhysicalPosition position) {
  return wait_on_loop_status(shell_, [this, position]() -> Status {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
    gtk_window_move(window_, position.x / scale, position.y / scale);
    return {};
  });
}

Result<double> GtkShellWindow::scale_factor() {
  return wait_on_loop<double>(shell_, [this]() -> Result<double> {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  });
}

Result<std::optional<Monitor>> GtkShellWindow::current_monitor() {
  return wait_on_loop<std::optional<Monitor>>(shell_, [this]() -> Result<std::optional<Monitor>> {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_))) {
      monitor = gdk_display_get_monitor_at_window(display, surface);
    } else {
      int x = 0;
      int y = 0;
      gtk_window_get_position(window_, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (monitor == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_record(monitor));
  });
}

Status GtkShellWindow::show() {
  return wait_on_loop_status(shell_, [this]() -> Status {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    show_when_loaded();
    return {};
  });
}

Status GtkShellWindow::hide() {
  return wait_on_loop_status(shell_, [this]() -> Status {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    cancel_pending_show();
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  });
}

Result<bool> GtkShellWindow::is_visible() {
  return wait_on_loop<bool>(shell_, [this]() -> Result<bool> {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    return show_pending_ || static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
  });
}

Status GtkShellWindow::set_focus() {
  return wait_on_loop_status(shell_, [this]() -> Status {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    if (show_pending_) {
      focus_pending_ = true;
      return {};
    }
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    if (surface == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window_))) {
      return std::unexpected(std::string("window `" + config_.label + "` is not shown"));
    }
    // Focus only: the window is neither shown nor restored nor moved by this.
    gdk_window_focus(surface, gtk_get_current_event_time());
    return {};
  });
}

Status GtkShellWindow::set_ignore_cursor_events(bool ignore) {
  return wait_on_loop_status(shell_, [this, ignore]() -> Status {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    gtk_widget_realize(GTK_WIDGET(window_));
    if (gtk_widget_get_window(GTK_WIDGET(window_)) == nullptr) {
      return std::unexpected(std::string("the window has no surface"));
    }
    ignore_cursor_events_ = ignore;
    apply_input_shape();
    return {};
  });
}

Status GtkShellWindow::set_input_regions(std::vector<LogicalRect> regions) {
  return wait_on_loop_status(shell_, [this, regions = std::move(regions)]() mutable -> Status {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    input_regions_ = std::move(regions);
    if (ignore_cursor_events_) apply_input_shape();
    return {};
  });
}

Result<double> GtkShellWindow::page_zoom() {
  return wait_on_loop<double>(shell_, [this]() -> Result<double> {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    return current_zoom();
  });
}

double GtkShellWindow::current_zoom() const {
  // WebKitGTK zooms the page by the screen's font resolution against the usual 96
  // dots per inch (Xft/DPI, GDK_DPI_SCALE), on top of the view's own zoom level.
  double factor = webkit_web_view_get_zoom_level(view_);
  const double resolution = gdk_screen_get_resolution(gtk_widget_get_screen(GTK_WIDGET(window_)));
  if (resolution > 0) factor *= resolution / 96;
  return std::isfinite(factor) && factor > 0 ? factor : 1.0;
}

// The configured limits bound the page's own sizes, so they are zoomed with the page.
void GtkShellWindow::apply_size_limits(double zoom) {
  if (limits_zoom_ == zoom) return;
  limits_zoom_ = zoom;
  GdkGeometry geometry{};
  int hints = 0;
  if (config_.min_width || config_.min_height) {
    geometry.min_width = static_cast<int>(config_.min_width.value_or(0) * zoom);
    geometry.min_height = static_cast<int>(config_.min_height.value_or(0) * zoom);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config_.max_width || config_.max_height) {
    geometry.max_width =
        static_cast<int>(std::min(config_.max_width.value_or(G_MAXSHORT) * zoom, largest_window_length));
    geometry.max_height =
        static_cast<int>(std::min(config_.max_height.value_or(G_MAXSHORT) * zoom, largest_window_length));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

GtkShellWindow::WindowSize GtkShellWindow::within_limits(WindowSize size, double zoom) const {
  const auto bound = [zoom](int length, std::optional<double> least, std::optional<double> most) {
    double bounded = std::min(static_cast<double>(length), largest_window_length);
    if (most) bounded = std::min(bounded, *most * zoom);
    if (least) bounded = std::max(bounded, *least * zoom);
    return static_cast<int>(std::max(bounded, 1.0));
  };
  return {bound(size.width, config_.min_width, config_.max_width),
          bound(size.height, config_.min_height, config_.max_height)};
}

GtkShellWindow::WindowSize GtkShellWindow::size_at_zoom(double zoom) const {
  if (chosen_size_) return within_limits(*chosen_size_, zoom);
  double width = config_.width * zoom;
  double height = config_.height * zoom;
  // The configured size is the page's: zoomed up it may outgrow the screen, whose work
  // area then bounds it, frame included (the limits still win).
  if (GdkMonitor* monitor = placement_monitor()) {
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    const WindowSize frame = frame_margins();
    width = std::min(width, static_cast<double>(work.width - frame.width));
    height = std::min(height, static_cast<double>(work.height - frame.height));
  }
  const auto length = [](double value) { return static_cast<int>(std::clamp(value, 1.0, largest_window_length)); };
  return within_limits({length(width), length(height)}, zoom);
}

void GtkShellWindow::fit_to_zoom(double zoom) {
  if (!config_.resizable) return;
  // A maximized or full-screen window is the window manager's to size.
  if (has_state(window_, static_cast<GdkWindowState>(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) {
    return;
  }
  const WindowSize size = size_at_zoom(zoom);
  ask_size(size);
  keep_on_work_area(size);
}

void GtkShellWindow::ask_size(WindowSize size) {
  // Configure events may still bring earlier asks after a later one; a few suffice.
  constexpr std::size_t remembered_asks = 4;
  asked_sizes_.push_back(size);
  if (asked_sizes_.size() > remembered_asks) asked_sizes_.erase(asked_sizes_.begin());
  gtk_window_resize(window_, size.width, size.height);
}

// A new size that the program did not ask for, and that is not the old one merely held
// within the window's new limits (by the window manager), was chosen by the user.
void GtkShellWindow::note_size(WindowSize seen, WindowSize before) {
  if (!config_.resizable || seen == before) return;
  if (has_state(window_, static_cast<GdkWindowState>(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) {
    return;
  }
  const auto asked = std::ranges::find(asked_sizes_, seen);
  if (asked != asked_sizes_.end()) {
    asked_sizes_.erase(asked_sizes_.begin(), asked);
    return;
  }
  if (before.width > 0 && seen == within_limits(before, limits_zoom_)) return;
  chosen_size_ = seen;
  asked_sizes_.clear();
}

// Moved back onto its monitor's work area where it fits; where it does not, its left and
// top edges stay on it. A window never shown yet is placed by GTK when it is.
void GtkShellWindow::keep_on_work_area(WindowSize size) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  if (surface == nullptr) return;
  GdkMonitor* monitor = placement_monitor();
  if (monitor == nullptr) return;
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  const WindowSize frame = frame_margins();
  // Where the window is, also while hidden: GTK's own answer for a hidden window is
  // where it would place a new one.
  GdkRectangle extents{};
  gdk_window_get_frame_extents(surface, &extents);
  const int x = extents.x;
  const int y = extents.y;
  const int left = std::max(work.x, std::min(x, work.x + work.width - (size.width + frame.width)));
  const int top = std::max(work.y, std::min(y, work.y + work.height - (size.height + frame.height)));
  if (left != x || top != y) gtk_window_move(window_, left, top);
}

// The monitor the window is on, or, before it has been placed, the one it will be.
GdkMonitor* GtkShellWindow::placement_monitor() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_))) {
    return gdk_display_get_monitor_at_window(display, surface);
  }
  if (config_.x && config_.y) {
    return gdk_display_get_monitor_at_point(display, static_cast<int>(*config_.x), static_cast<int>(*config_.y));
  }
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// What the window manager's frame adds to the window's size (nothing before it has one).
GtkShellWindow::WindowSize GtkShellWindow::frame_margins() const {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  if (surface == nullptr) return {};
  GdkRectangle frame{};
  gdk_window_get_frame_extents(surface, &frame);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  return {std::max(0, frame.width - width), std::max(0, frame.height - height)};
}

// Catching: no input shape, the whole window takes the pointer. Letting through: the
// input shape is the given regions (empty: every click passes), so a press that lands
// on the pet before the sampler has noticed the pointer arrive is still the pet's.
void GtkShellWindow::apply_input_shape() {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  if (surface == nullptr) return;
  if (!ignore_cursor_events_) {
    gdk_window_input_shape_combine_region(surface, nullptr, 0, 0);
    return;
  }
  cairo_region_t* shape = cairo_region_create();
  for (const LogicalRect& rect : input_regions_) {
    if (!(rect.width > 0) || !(rect.height > 0)) continue;
    // Whole pixels only from finite numbers: infinity or NaN would make no int.
    if (!std::isfinite(rect.x + rect.width) || !std::isfinite(rect.y + rect.height)) continue;
    const double left = std::floor(std::clamp(rect.x, smallest_window_coordinate, largest_window_coordinate));
    const double top = std::floor(std::clamp(rect.y, smallest_window_coordinate, largest_window_coordinate));
    const double right =
        std::ceil(std::clamp(rect.x + rect.width, smallest_window_coordinate, largest_window_coordinate));
    const double bottom =
        std::ceil(std::clamp(rect.y + rect.height, smallest_window_coordinate, largest_window_coordinate));
    if (right <= left || bottom <= top) continue;
    const cairo_rectangle_int_t box = {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                                       static_cast<int>(bottom - top)};
    cairo_region_union_rectangle(shape, &box);
  }
  gdk_window_input_shape_combine_region(surface, shape, 0, 0);
  cairo_region_destroy(shape);
}

Result<WindowFacts> GtkShellWindow::facts() {
  return wait_on_loop<WindowFacts>(shell_, [this]() -> Result<WindowFacts> {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    GtkWidget* widget = GTK_WIDGET(window_);
    const int scale = gtk_widget_get_scale_factor(widget);
    WindowFacts facts;
    if (const char* title = gtk_window_get_title(window_)) facts.title = title;
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    facts.inner_size = {width * scale, height * scale};
    GdkRectangle frame{};
    if (GdkWindow* surface = gtk_widget_get_window(widget)) {
      gdk_window_get_frame_extents(surface, &frame);
      int x = 0, y = 0;
      gdk_window_get_origin(surface, &x, &y);
      facts.inner_position = {x * scale, y * scale};
    } else {
      gtk_window_get_position(window_, &frame.x, &frame.y);
      frame.width = width;
      frame.height = height;
      facts.inner_position = {frame.x * scale, frame.y * scale};
    }
    facts.outer_size = {frame.width * scale, frame.height * scale};
    facts.outer_position = {frame.x * scale, frame.y * scale};
    facts.scale_factor = scale;
    facts.visible = gtk_widget_get_visible(widget);
    facts.focused = gtk_window_is_active(window_);
    facts.decorated = gtk_window_get_decorated(window_);
    facts.resizable = gtk_window_get_resizable(window_);
    facts.maximized = gtk_window_is_maximized(window_);
    facts.minimized = has_state(window_, GDK_WINDOW_STATE_ICONIFIED);
    facts.fullscreen = has_state(window_, GDK_WINDOW_STATE_FULLSCREEN);
    facts.always_on_top = config_.always_on_top || has_state(window_, GDK_WINDOW_STATE_ABOVE);
    facts.enabled = gtk_widget_is_sensitive(widget);
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    facts.dark_theme = dark;
    return facts;
  });
}

Result<std::vector<Monitor>> GtkShellWindow::monitors() {
  return wait_on_loop<std::vector<Monitor>>(shell_, [this]() -> Result<std::vector<Monitor>> {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    std::vector<Monitor> all;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      all.push_back(monitor_record(gdk_display_get_monitor(display, i)));
    }
    return all;
  });
}

Result<std::optional<Monitor>> GtkShellWindow::primary_monitor() {
  return wait_on_loop<std::optional<Monitor>>(shell_, [this]() -> Result<std::optional<Monitor>> {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    if (primary == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_record(primary));
  });
}

Result<PhysicalPosition> GtkShellWindow::cursor_position() {
  return wait_on_loop<PhysicalPosition>(shell_, [this]() -> Result<PhysicalPosition> {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    GtkWidget* widget = GTK_WIDGET(window_);
    GdkDevice* pointer = pointer_device(gtk_widget_get_display(widget));
    if (pointer == nullptr) return std::unexpected(std::string("no pointer device"));
    const int scale = gtk_widget_get_scale_factor(widget);
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return PhysicalPosition{x * scale, y * scale};
  });
}

Status GtkShellWindow::start_dragging() {
  return wait_on_loop_status(shell_, [this]() -> Status {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    GdkDevice* pointer = pointer_device(gtk_widget_get_display(GTK_WIDGET(window_)));
    if (pointer == nullptr) return std::unexpected(std::string("no pointer device"));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
    return {};
  });
}

Status GtkShellWindow::toggle_maximize() {
  return wait_on_loop_status(shell_, [this]() -> Status {
    std::string error;
    if (!check_alive(error)) return std::unexpected(error);
    if (!gtk_window_get_resizable(window_)) return {};
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
    return {};
  });
}

void GtkShellWindow::remove_listener(const std::string& event, int64_t id) {
  const auto found = listeners_.find(event);
  if (found == listeners_.end()) return;
  found->second.erase(id);
  if (found->second.empty()) listeners_.erase(found);
}

bool GtkShellWindow::listens_to(const std::string& event) const { return listeners_.contains(event); }

void GtkShellWindow::evaluate_script(const std::string& script) {
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

bool GtkShellWindow::uri_is_ours() const {
  if (view_ == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && std::string_view(uri).starts_with(page_origin);
}

void GtkShellWindow::fire(WindowEventKind kind, bool* prevent) {
  if (!shell_.hooks().on_window_event) return;
  WindowEvent event{kind, false};
  // The hook may drop the shell's reference (a destroyed window); keep this one alive.
  auto self = shared_from_this();
  shell_.hooks().on_window_event(shell_, *self, event);
  if (prevent != nullptr) *prevent = event.prevent_default;
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  bool prevent = false;
  static_cast<GtkShellWindow*>(self)->fire(WindowEventKind::close_requested, &prevent);
  return prevent ? TRUE : FALSE;
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  auto keep = window->shared_from_this();
  window->cancel_pending_show();
  window->stop_following_text_scale();
  window->window_ = nullptr;
  window->view_ = nullptr;
  window->listeners_.clear();
  window->shell_.window_destroyed(window->config_.label);
  window->first_page_settled();
  window->fire(WindowEventKind::destroyed);
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->fire(WindowEventKind::focused);
  return FALSE;
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  const bool moved = event->x != window->last_x_ || event->y != window->last_y_;
  const bool resized = event->width != window->last_width_ || event->height != window->last_height_;
  if (window->alive() && event->window == gtk_widget_get_window(GTK_WIDGET(window->window_))) {
    window->note_size({event->width, event->height}, {window->last_width_, window->last_height_});
  }
  window->last_x_ = event->x;
  window->last_y_ = event->y;
  window->last_width_ = event->width;
  window->last_height_ = event->height;
  if (moved) window->fire(WindowEventKind::moved);
  if (resized) window->fire(WindowEventKind::resized);
  return FALSE;
}

gboolean GtkShellWindow::on_map_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  if (!window->mapped_ms_) window->mapped_ms_ = milliseconds_since_process_start();
  window->mapped_on_screen_ = true;
  return FALSE;
}

gboolean GtkShellWindow::on_unmap_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->mapped_on_screen_ = false;
  return FALSE;
}

gboolean GtkShellWindow::on_draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// Our windows only ever show our own pages: navigation elsewhere and new windows are refused.
gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !std::string_view(uri).starts_with(page_origin)) {
      std::fprintf(stderr, "[tidemote] navigation refused: %s\n", uri == nullptr ? "(none)" : uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  // A new document starts without subscriptions.
  if (event == WEBKIT_LOAD_COMMITTED) window->listeners_.clear();
  if (event == WEBKIT_LOAD_STARTED && !window->load_started_ms_) {
    window->load_started_ms_ = milliseconds_since_process_start();
  }
  if (event == WEBKIT_LOAD_COMMITTED && !window->load_committed_ms_) {
    window->load_committed_ms_ = milliseconds_since_process_start();
  }
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) window->first_page_settled();
  if (event == WEBKIT_LOAD_FINISHED && !window->load_finished_ms_) {
    window->load_finished_ms_ = milliseconds_since_process_start();
  }
  if (event == WEBKIT_LOAD_FINISHED && window->show_pending_) window->show_now();
}

gboolean GtkShellWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                         gpointer self) {
  // The frameless pet page draws its own menu; framed pages keep the usual one (paste in fields).
  return static_cast<GtkShellWindow*>(self)->config_.decorations ? FALSE : TRUE;
}

void GtkShellWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                               gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  window->first_page_settled();
  std::fprintf(stderr, "[tidemote] the page process of window %s ended (%s)\n", window->config_.label.c_str(),
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
  // Bring the page back, but not in a tight loop when it keeps failing.
  const gint64 now = g_get_monotonic_time();
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && now - window->last_crash_reload_us_ > 10 * G_USEC_PER_SEC) {
    window->last_crash_reload_us_ = now;
    webkit_web_view_reload(view);
  }
}

gboolean GtkShellWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                           gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  auto respond = make_responder(reply, jsc_value_get_context(value));
  auto refuse = [&](const std::string& why) {
    std::fprintf(stderr, "[tidemote] bridge call refused in window %s: %s\n", window->config_.label.c_str(),
                 why.c_str());
    respond(false, why);
  };
  // Calls are taken only from our own page, in our own window, carrying this run's token.
  if (!window->alive() || !window->uri_is_ours()) {
    refuse("bridge calls are accepted only from the program's own pages");
    return TRUE;
  }
  std::string message;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    message = raw;
    g_free(raw);
  }
  auto call = context::read_bridge_call(message, window->shell_.bridge_token());
  if (!call) {
    refuse("bridge calls are accepted only from the program's own pages");
    return TRUE;
  }
  Invocation invocation;
  invocation.name = std::move(call->name);
  invocation.args_json = call->args_json.empty() ? "{}" : std::move(call->args_json);
  invocation.window_label = window->config_.label;
  invocation.respond = std::move(respond);
  window->shell_.dispatch(std::move(invocation));
  return TRUE;
}

}  // namespace tidemote::platform::gtk
