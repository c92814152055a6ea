/*
 * Plays the part of a desktop shell in memory: windows are plain state, emitted events are
 * appended to a list, and posted tasks wait until run_pending or call runs them. The shell's mutex
 * guards its windows, listeners, events, tasks and tray, while a second mutex, shared by the
 * windows it builds, guards their state. When both are needed the shell's is taken first, as
 * build_window does, so code that holds the window mutex must not call the shell. Hooks, tasks and
 * tray handlers run with neither held, because they may call back in.
 */
#include "platform/headless/headless_shell.h"

#include <cmath>
#include <future>

#include "base/lock_order.h"
#include "base/rule_check.h"
#include "context/shell_command_router.h"
#include "context/shell_permissions.h"

namespace tidemote::platform {

HeadlessWindow::HeadlessWindow(std::shared_ptr<std::mutex> mutex, WindowConfig config, std::thread::id loop_thread)
    : mutex_(std::move(mutex)), loop_thread_(loop_thread) {
  state_.config = config;
  state_.logical_width = config.width;
  state_.logical_height = config.height;
  // A missing coordinate becomes 0 and a fraction is cut off, so 10.9 becomes 10.
  state_.outer_position = {static_cast<int32_t>(config.x.value_or(0)), static_cast<int32_t>(config.y.value_or(0))};
  state_.visible = config.visible;
  // A fixed screen at scale 1.0, kept unless the shell has a monitor of its own set or update
  // changes it.
  state_.monitor = Monitor{{0, 0}, {1920, 1080}, 1.0, std::nullopt, {0, 0}, {1920, 1080}};
}

// The caller must hold the window mutex, as this reads and changes state_. It runs before an
// operation has any effect, so an operation set to fail changes nothing.
Status HeadlessWindow::check(const std::string& operation) {
  // The real shell makes other threads wait for its loop here; hold them to the same rule.
  base::check_rule(std::this_thread::get_id() == loop_thread_ || !base::lock_order::holds_any(),
                   "window operation off the loop thread while holding a state lock");
  // An operation listed in failures returns its text and is not recorded; operations holds only
  // those that got past this point.
  const auto failure = state_.failures.find(operation);
  if (failure != state_.failures.end()) return std::unexpected(failure->second);
  state_.operations.push_back(operation);
  return {};
}

// Read without the lock, so a change given to update must leave config.label alone.
std::string HeadlessWindow::label() const { return state_.config.label; }

Status HeadlessWindow::set_inner_size(double logical_width, double logical_height) {
  std::lock_guard lock(*mutex_);
  if (auto status = check("set_inner_size"); !status) return status;
  // Written as !(x > 0) so that NaN is refused too, which x <= 0 would let through. Infinity fails
  // the upper limit. A refused size is still recorded by check but leaves the old size in place.
  if (!(logical_width > 0) || !(logical_height > 0) || logical_width > largest_window_length ||
      logical_height > largest_window_length) {
    return std::unexpected(std::string("invalid window size"));
  }
  state_.logical_width = logical_width;
  state_.logical_height = logical_height;
  return {};
}

Result<PhysicalSize> HeadlessWindow::inner_size() {
  std::lock_guard lock(*mutex_);
  if (auto status = check("inner_size"); !status) return std::unexpected(status.error());
  // The stored size is logical and the answer physical, rounded to the nearest with halves away
  // from zero: 333 at scale 1.5 is 499.5 and gives 500.
  return PhysicalSize{static_cast<int32_t>(std::lround(state_.logical_width * state_.scale_factor)),
                      static_cast<int32_t>(std::lround(state_.logical_height * state_.scale_factor))};
}

Result<PhysicalPosition> HeadlessWindow::outer_position() {
  std::lock_guard lock(*mutex_);
  if (auto status = check("outer_position"); !status) return std::unexpected(status.error());
  return state_.outer_position;
}

Status HeadlessWindow::set_outer_position(PhysicalPosition position) {
  std::lock_guard lock(*mutex_);
  if (auto status = check("set_outer_position"); !status) return status;
  // Taken as given, even when it lies outside the monitor.
  state_.outer_position = position;
  return {};
}

Result<double> HeadlessWindow::scale_factor() {
  std::lock_guard lock(*mutex_);
  if (auto status = check("scale_factor"); !status) return std::unexpected(status.error());
  return state_.scale_factor;
}

Result<std::optional<Monitor>> HeadlessWindow::current_monitor() {
  std::lock_guard lock(*mutex_);
  if (auto status = check("current_monitor"); !status) return std::unexpected(status.error());
  // An empty optional is still a success and means there is no monitor.
  return state_.monitor;
}

Status HeadlessWindow::show() {
  std::lock_guard lock(*mutex_);
  if (auto status = check("show"); !status) return status;
  state_.visible = true;
  return {};
}

Status HeadlessWindow::hide() {
  std::lock_guard lock(*mutex_);
  if (auto status = check("hide"); !status) return status;
  state_.visible = false;
  return {};
}

Result<bool> HeadlessWindow::is_visible() {
  std::lock_guard lock(*mutex_);
  // Unlike its neighbours it does not go through check, so it is not recorded and cannot be made
  // to fail.
  return state_.visible;
}

Status HeadlessWindow::set_focus() {
  std::lock_guard lock(*mutex_);
  if (auto status = check("set_focus"); !status) return status;
  // Marks this window only; another window that was focused keeps its mark.
  state_.focused = true;
  return {};
}

Status HeadlessWindow::set_ignore_cursor_events(bool ignore) {
  std::lock_guard lock(*mutex_);
  if (auto status = check("set_ignore_cursor_events"); !status) return status;
  state_.ignore_cursor_events = ignore;
  return {};
}

Status HeadlessWindow::set_input_regions(std::vector<LogicalRect> regions) {
  std::lock_guard lock(*mutex_);
  if (auto status = check("set_input_regions"); !status) return status;
  state_.input_regions = std::move(regions);
  return {};
}

Result<double> HeadlessWindow::page_zoom() {
  std::lock_guard lock(*mutex_);
  if (auto status = check("page_zoom"); !status) return std::unexpected(status.error());
  return state_.page_zoom;
}

Result<WindowFacts> HeadlessWindow::facts() {
  std::lock_guard lock(*mutex_);
  if (auto status = check("facts"); !status) return std::unexpected(status.error());
  WindowFacts facts;
  facts.title = state_.config.title;
  facts.inner_size = {static_cast<int32_t>(std::lround(state_.logical_width * state_.scale_factor)),
                      static_cast<int32_t>(std::lround(state_.logical_height * state_.scale_factor))};
  // There is no frame here, so the inner and outer size and position are equal, even for a
  // decorated window. The whole answer is read under one lock and therefore belongs to one moment.
  facts.outer_size = facts.inner_size;
  facts.inner_position = state_.outer_position;
  facts.outer_position = state_.outer_position;
  facts.scale_factor = state_.scale_factor;
  facts.visible = state_.visible;
  facts.focused = state_.focused;
  facts.decorated = state_.config.decorations;
  facts.resizable = state_.config.resizable;
  facts.maximized = state_.maximized;
  facts.always_on_top = state_.config.always_on_top;
  return facts;
}

Result<std::vector<Monitor>> HeadlessWindow::monitors() {
  std::lock_guard lock(*mutex_);
  if (auto status = check("monitors"); !status) return std::unexpected(status.error());
  // No monitor gives an empty list, not an error.
  if (!state_.monitor) return std::vector<Monitor>{};
  return std::vector<Monitor>{*state_.monitor};
}

Result<std::optional<Monitor>> HeadlessWindow::primary_monitor() {
  std::lock_guard lock(*mutex_);
  if (auto status = check("primary_monitor"); !status) return std::unexpected(status.error());
  return state_.monitor;
}

Result<PhysicalPosition> HeadlessWindow::cursor_position() {
  std::lock_guard lock(*mutex_);
  if (auto status = check("cursor_position"); !status) return std::unexpected(status.error());
  return PhysicalPosition{};
}

Status HeadlessWindow::start_dragging() {
  std::lock_guard lock(*mutex_);
  // Nothing moves; the call is only recorded, or fails if it was set to.
  return check("start_dragging");
}

Status HeadlessWindow::toggle_maximize() {
  std::lock_guard lock(*mutex_);
  if (auto status = check("toggle_maximize"); !status) return status;
  // A window that cannot be resized stays as it is, yet the call is recorded and succeeds.
  if (state_.config.resizable) state_.maximized = !state_.maximized;
  return {};
}

// Returns a copy, so the caller can look at it without the lock while the window goes on changing.
HeadlessWindowState HeadlessWindow::snapshot() const {
  std::lock_guard lock(*mutex_);
  return state_;
}

// The change runs with the window mutex held. It must not call a method that locks this window or
// another sharing the mutex, since a std::mutex cannot be taken twice by one thread.
void HeadlessWindow::update(const std::function<void(HeadlessWindowState&)>& change) {
  std::lock_guard lock(*mutex_);
  change(state_);
}

HeadlessShell::HeadlessShell(ShellHooks hooks) : hooks_(std::move(hooks)) {}

bool HeadlessShell::on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

HeadlessShell::~HeadlessShell() = default;

std::shared_ptr<Window> HeadlessShell::get_window(const std::string& label) { return window(label); }

// The caller shares ownership, so a window it holds stays usable after destroy_window.
std::shared_ptr<HeadlessWindow> HeadlessShell::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

Result<std::shared_ptr<Window>> HeadlessShell::build_window(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  // A label in use is refused and the window that has it is left untouched.
  if (windows_.contains(config.label)) return std::unexpected("a window labelled " + config.label + " already exists");
  auto created = std::make_shared<HeadlessWindow>(window_mutex_, config, loop_thread_);
  // This takes the window mutex while the shell's is held, which sets the order of the two.
  if (monitor_) created->update([this](HeadlessWindowState& state) { state.monitor = monitor_; });
  windows_[config.label] = created;
  return created;
}

// Sends no close event and asks no hook; an unknown label is ignored.
void HeadlessShell::destroy_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

Status HeadlessShell::emit(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  if (!emit_failure_.empty()) return std::unexpected(emit_failure_);
  // Recorded whether or not a page listens; emit_or_keep is the one that looks at the listeners.
  events_.push_back({event, payload});
  wake_.notify_all();
  return {};
}

// Records the event at once if some window has a handler for it, and otherwise keeps it for
// add_listener to hand over.
Status HeadlessShell::emit_or_keep(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  if (!emit_failure_.empty()) return std::unexpected(emit_failure_);
  for (const auto& [label, events] : listeners_) {
    const auto found = events.find(event);
    // A set can be present but empty once remove_listener has taken its last handler, so finding
    // the event is not enough.
    if (found != events.end() && !found->second.empty()) {
      events_.push_back({event, payload});
      wake_.notify_all();
      return {};
    }
  }
  // One payload is kept for each event name: if two come before a listener does, only the second
  // is handed over.
  kept_events_[event] = payload;
  return {};
}

// Only queues the task and wakes a waiting call; the task runs on the thread that next drains the
// queue.
void HeadlessShell::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(task));
  wake_.notify_all();
}

Status HeadlessShell::build_tray(const TrayConfig& config) {
  std::lock_guard lock(mutex_);
  tray_ = config;
  return {};
}

void HeadlessShell::request_exit(int code) {
  std::lock_guard lock(mutex_);
  // Only noted for exit_code() to report. It stops nothing, and a later request replaces the code.
  exit_code_ = code;
}

// Windows are built before setup runs, so setup can find them. The first failure ends the start
// and leaves the windows already built in place.
Status HeadlessShell::start(const std::vector<WindowConfig>& windows) {
  for (const auto& config : windows) {
    if (auto built = build_window(config); !built) return std::unexpected(built.error());
  }
  if (hooks_.setup) return hooks_.setup(*this);
  return {};
}

// Runs tasks in the order they were posted, including those posted by a task during this same
// call, and returns once the queue is empty.
void HeadlessShell::run_pending() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return;
      // The task is moved out so that it can run without the lock; it may itself post, emit or
      // look up windows.
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    task();
  }
}

std::shared_ptr<Window> HeadlessShell::find_window(const std::string& label) { return window(label); }

std::vector<std::string> HeadlessShell::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

void HeadlessShell::add_listener(const std::string& window_label, const std::string& event, int64_t handler) {
  std::lock_guard lock(mutex_);
  listeners_[window_label][event].insert(handler);
  // The first listener for a kept event, in whichever window, receives it. The entry is then
  // erased, so a later listener does not get it again.
  const auto kept = kept_events_.find(event);
  if (kept == kept_events_.end()) return;
  events_.push_back({event, std::move(kept->second)});
  kept_events_.erase(kept);
  wake_.notify_all();
}

void HeadlessShell::remove_listener(const std::string& window_label, const std::string& event, int64_t handler) {
  std::lock_guard lock(mutex_);
  // May leave an empty set behind, which emit_or_keep allows for.
  listeners_[window_label][event].erase(handler);
}

// The target window's label is ignored, and a set emit failure does not apply here.
void HeadlessShell::deliver_event(const std::string& event, const Json& payload, const std::string&) {
  std::lock_guard lock(mutex_);
  events_.push_back({event, payload});
  wake_.notify_all();
}

// Carries out a command as if a page had sent it and blocks until it is answered. The promise is
// shared with respond, which may be called later and from another thread.
CallAnswer HeadlessShell::call(const std::string& name, const std::string& args_json, const std::string& window_label) {
  auto answer = std::make_shared<std::promise<CallAnswer>>();
  auto answered = answer->get_future();
  Invocation invocation;
  invocation.name = name;
  invocation.args_json = args_json;
  invocation.window_label = window_label;
  invocation.respond = [answer, this](bool ok, Json value) {
    // The answer is stored before the wake-up, so a woken caller finds it ready.
    answer->set_value({ok, std::move(value)});
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  };
  // Shell commands come before the dispatch hook, so a hook cannot take over one of their names.
  // No posted task runs while this branch waits, so the router's answer must not depend on one.
  if (context::is_shell_command(name)) {
    context::route_shell_command(*this, invocation);
    return answered.get();
  }
  const bool handled = hooks_.dispatch && hooks_.dispatch(*this, invocation);
  if (!handled) return {false, "Command " + name + " not found"};
  // Keep running loop tasks while an asynchronous command works, as the real loop would.
  while (answered.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    // The command may have posted work that its own answer depends on, and nothing else runs it
    // during this wait.
    run_pending();
    std::unique_lock lock(mutex_);
    // The answer may arrive between the check above and this wait, whose wake-up is then missed;
    // the 5 ms limit keeps the delay short.
    wake_.wait_for(lock, std::chrono::milliseconds(5));
  }
  // The loop above ends as soon as the answer is there, and is skipped if the hook answered at
  // once, so tasks may still be queued.
  run_pending();
  return answered.get();
}

void HeadlessShell::request_close(const std::string& label) {
  // Holding the window keeps it alive through the hook, even if the hook destroys it by label.
  auto target = window(label);
  if (!target) return;
  WindowEvent event{WindowEventKind::close_requested};
  if (hooks_.on_window_event) hooks_.on_window_event(*this, *target, event);
  // Looked at after the hook, which can set prevent_default to keep the window open.
  if (!event.prevent_default) destroy_window(label);
}

void HeadlessShell::change_page_zoom(double zoom) {
  // The windows are copied out first so that the hooks run without the lock and may build or
  // destroy windows.
  std::vector<std::shared_ptr<HeadlessWindow>> zoomed;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, window] : windows_) zoomed.push_back(window);
  }
  for (const auto& target : zoomed) {
    // Changed before the event, so the hook reads the new zoom from its window. Windows later in
    // the list still have the old one at that moment.
    target->update([zoom](HeadlessWindowState& state) { state.page_zoom = zoom; });
    WindowEvent event{WindowEventKind::zoom_changed};
    if (hooks_.on_window_event) hooks_.on_window_event(*this, *target, event);
  }
}

void HeadlessShell::second_launch() {
  if (hooks_.on_second_instance) hooks_.on_second_instance(*this);
}

void HeadlessShell::click_tray_item(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    // The handler is copied out and called after the lock is released, as it may build a new tray.
    // The id is passed on without being looked up among the tray's items.
    if (tray_) handler = tray_->on_item;
  }
  if (handler) handler(id);
}

std::vector<CapturedEvent> HeadlessShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<CapturedEvent> HeadlessShell::events_named(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<CapturedEvent> matching;
  for (const auto& event : events_) {
    if (event.name == name) matching.push_back(event);
  }
  return matching;
}

void HeadlessShell::clear_events() {
  std::lock_guard lock(mutex_);
  // Forgets recorded events only; events kept for a future listener stay.
  events_.clear();
}

std::optional<TrayConfig> HeadlessShell::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void HeadlessShell::end_loop() {
  // Runs the exit hook whether or not an exit was requested, and leaves queued tasks unrun.
  if (hooks_.on_exit) hooks_.on_exit(*this);
}

void HeadlessShell::set_monitor(Monitor monitor) {
  std::lock_guard lock(mutex_);
  // Applies to windows built after this call; existing ones keep the monitor they have.
  monitor_ = std::move(monitor);
}

void HeadlessShell::set_emit_failure(std::string text) {
  std::lock_guard lock(mutex_);
  // A non-empty text makes emit and emit_or_keep fail with it until an empty one is set.
  emit_failure_ = std::move(text);
}

}  // namespace tidemote::platform
