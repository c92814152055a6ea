#pragma once
// The seam between the program and the desktop web-view shell. The real shell
// (platform/gtk) and the in-process test shell (platform/headless) implement it.
//
// Threading rule:
// - The loop thread runs the shell's event loop and owns every window and page.
// - `Shell::emit`, `post`, `request_exit` and `on_loop_thread` may be called from any
//   thread and never wait.
// - `Window` operations may be called from any thread. From another thread they are
//   carried to the loop thread and the caller waits for the answer, bounded, through
//   `wait_on_loop` (platform/loop_wait.h), the one place where a thread waits for the loop.
// - A thread that waits on the loop thread holds no state lock: the loop thread may be
//   waiting for that very lock. `wait_on_loop` checks this in every build type.
// - `get_window`, `build_window` and `build_tray` are for the loop thread.
// Work that only needs to happen, without an answer, is posted and never waited for.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tidemote::platform {

// JSON that keeps its keys in insertion order: records go out in field order.
using Json = nlohmann::ordered_json;

template <typename T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// A rectangle of a window in window-local logical pixels.
struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const LogicalRect&) const = default;
};

struct Monitor {
  PhysicalPosition position;  // top-left corner of the whole monitor
  PhysicalSize size;          // full size, not the work area
  double scale_factor = 1.0;
  std::optional<std::string> name;
  PhysicalPosition work_position;  // the part not taken by panels
  PhysicalSize work_size;
};

// What pages may read of a window through the shell's own commands.
struct WindowFacts {
  std::string title;
  PhysicalSize inner_size;
  PhysicalSize outer_size;
  PhysicalPosition inner_position;
  PhysicalPosition outer_position;
  double scale_factor = 1.0;
  bool visible = false;
  bool focused = false;
  bool decorated = true;
  bool resizable = true;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool enabled = true;
  bool dark_theme = false;
};

// Window lengths and coordinates are 16-bit on the X server; a number from a page
// outside these bounds is refused before it reaches a window.
inline constexpr double largest_window_length = 32767;
inline constexpr double smallest_window_coordinate = -32768;
inline constexpr double largest_window_coordinate = 32767;

// Everything needed to create one window; sizes and positions in logical pixels. The
// size limits bound the window's page, so they grow and shrink with its zoom.
struct WindowConfig {
  std::string label;
  std::string page;  // served path without the leading "/", such as "index.html"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> x;  // no position: centred on the screen
  std::optional<double> y;
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  bool resizable = true;
  bool visible = true;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool focus = true;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Status set_inner_size(double logical_width, double logical_height) = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Status set_outer_position(PhysicalPosition position) = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Status set_focus() = 0;
  // true: pointer input passes through the window to whatever lies below, except
  // over the rectangles given to set_input_regions.
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  // Where the window keeps catching the pointer while it lets input pass through
  // (none at first); a change applies at once.
  virtual Status set_input_regions(std::vector<LogicalRect> regions) = 0;
  // How many of the window's logical pixels one CSS pixel of its page covers: the
  // web view zooms its page as the desktop's text scale asks.
  virtual Result<double> page_zoom() = 0;

  // For the shell's own page commands.
  virtual Result<WindowFacts> facts() = 0;
  virtual Result<std::vector<Monitor>> monitors() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Result<PhysicalPosition> cursor_position() = 0;
  // Moves the window with the pointer until the button is released.
  virtual Status start_dragging() = 0;
  virtual Status toggle_maximize() = 0;
};

// One call from a page through the bridge. `respond` answers it exactly once,
// from any thread: ok with a JSON result, or an error whose value is a JSON string.
struct Invocation {
  std::string name;
  // The argument object as the page sent it, unparsed, so that the program's own
  // reader sees repeated keys and exact number forms. "{}" when none was given.
  std::string args_json = "{}";
  std::string window_label;
  std::function<void(bool ok, Json value)> respond;
};

struct TrayItem {
  std::string id;
  std::string text;
};

struct TrayConfig {
  std::vector<TrayItem> items;
  std::string tooltip;
  bool menu_on_left_click = true;
  std::function<void(const std::string& item_id)> on_item;  // runs on the loop thread
};

// zoom_changed: the desktop's text scale changed while the program runs, and with it
// the window's page zoom (the window's size limits already follow it).
enum class WindowEventKind { close_requested, destroyed, focused, moved, resized, zoom_changed };

struct WindowEvent {
  WindowEventKind kind;
  // Set by the handler for close_requested to keep the window.
  bool prevent_default = false;
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual std::shared_ptr<Window> get_window(const std::string& label) = 0;
  virtual Result<std::shared_ptr<Window>> build_window(const WindowConfig& config) = 0;

  // Sends an event to every page. Never blocks on the loop thread; safe from any thread.
  // Only pages already listening to the event receive it.
  virtual Status emit(const std::string& event, const Json& payload) = 0;

  // As `emit`, for an event that must not be lost while the pages start: when no page
  // listens to it yet, the latest one is kept and delivered to the first page that
  // starts listening to it.
  virtual Status emit_or_keep(const std::string& event, const Json& payload) = 0;

  // Runs `task` on the event-loop thread, later. Safe from any thread.
  virtual void post(std::function<void()> task) = 0;

  // Whether the caller runs on the event-loop thread. Safe from any thread.
  virtual bool on_loop_thread() const = 0;

  virtual Status build_tray(const TrayConfig& config) = 0;

  // Ends the event loop; the process exits with `code`.
  virtual void request_exit(int code) = 0;
};

// What the program hands the shell before its loop starts.
struct ShellHooks {
  // Called once on the loop thread after the configured windows exist.
  std::function<Status(Shell&)> setup;
  // Returns false when the name is not one of the program's commands; the shell
  // then answers "Command {} not found" itself.
  std::function<bool(Shell&, Invocation&)> dispatch;
  std::function<void(Shell&, Window&, WindowEvent&)> on_window_event;
  // A second launch reached this instance (on the loop thread).
  std::function<void(Shell&)> on_second_instance;
  // Called before the program leaves: what must not outlive the program ends here. On
  // the loop thread once its loop has ended or an ending signal came; when the display
  // is lost, on the thread that found it lost, and then perhaps on several at once.
  std::function<void(Shell&)> on_exit;
};

}  // namespace tidemote::platform
