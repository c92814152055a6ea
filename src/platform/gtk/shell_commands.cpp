/*
 * Runs the built-in event and window commands of a page and answers each through its invocation.
 * run_shell_command splits the command name, parses the arguments and picks the target window,
 * then hands over to event_command, window_getter or window_action. Those return the JSON result
 * or throw CommandError, and only run_shell_command turns either into an answer. GTK measures in
 * logical pixels, so positions and sizes are multiplied by the scale factor on their way to the
 * page, and physical ones from it are divided.
 */
#include "platform/gtk/shell_commands.h"

#include <cstdio>

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_shell_window.h"
#include "platform/gtk/page_bridge.h"

namespace tidemote::platform::gtk {

namespace {

using nlohmann::json;

// Event names as the pages use them: letters, digits and "-", "/", ":", "_".
bool valid_event_name(const std::string& name) {
  // "menu/open:1" passes, while an empty name or "a b" is refused. The characters are read as
  // unsigned because std::isalnum is undefined for negative values.
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

// Its text becomes the error the page receives. It does not derive from std::exception, so it
// needs its own catch clause.
struct CommandError {
  std::string text;
};

// A value of another type, null included, is reported as missing rather than converted.
std::string text_argument(const json& args, const char* key) {
  const auto found = args.find(key);
  if (found == args.end() || !found->is_string())
    throw CommandError{std::string("missing text argument `") + key + "`"};
  return found->get<std::string>();
}

// 3 is accepted and 3.5 or "3" is not. JSON.stringify writes whole numbers without a fraction, so
// the handler ids counted by the page script arrive as integers.
int64_t integer_argument(const json& args, const char* key) {
  const auto found = args.find(key);
  if (found == args.end() || !found->is_number_integer()) {
    throw CommandError{std::string("missing integer argument `") + key + "`"};
  }
  return found->get<int64_t>();
}

// A null monitor becomes JSON null, so callers can pass on a failed lookup unchecked. At scale 2,
// a monitor at x 1920 that is 1920 by 1080 logical pixels is reported at x 3840 with size 3840 by
// 2160.
json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle area{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // The model can be null, and a JSON string must not be built from a null pointer, hence the
  // explicit null below.
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model == nullptr ? json(nullptr) : json(model)},
          {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
          {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
          {"workArea",
           {{"position", {{"x", work.x * scale}, {"y", work.y * scale}}},
            {"size", {{"width", work.width * scale}, {"height", work.height * scale}}}}},
          {"scaleFactor", scale}};
}

GdkDevice* pointer_device(GdkDisplay* display) {
  GdkSeat* seat = gdk_display_get_default_seat(display);
  return seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
}

// A window that is not realized has no GdkWindow yet and counts as having none of the states.
bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface != nullptr && (gdk_window_get_state(surface) & state) != 0;
}

// The target must still have its GtkWindow, which is used here without a check; run_shell_command
// tests that first. A name that matches no branch reaches the throw at the end.
json window_getter(const std::string& command, GtkShell& shell, GtkShellWindow& target, const json& args) {
  GtkWindow* window = target.gtk_window();
  GtkWidget* widget = GTK_WIDGET(window);
  GdkDisplay* display = gtk_widget_get_display(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  if (command == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return {{"width", width * scale}, {"height", height * scale}};
  }
  if (command == "outer_size" || command == "outer_position" || command == "inner_position") {
    GdkWindow* surface = gtk_widget_get_window(widget);
    // Without a GdkWindow the inner position cannot be asked for, so the command goes on to the
    // frame code and gets the position GTK reports for the window.
    if (command == "inner_position" && surface != nullptr) {
      int x = 0, y = 0;
      gdk_window_get_origin(surface, &x, &y);
      return {{"x", x * scale}, {"y", y * scale}};
    }
    GdkRectangle frame{};
    if (surface != nullptr) {
      // The frame extents include the title bar and borders added by the window manager, which
      // makes the outer size differ from inner_size.
      gdk_window_get_frame_extents(surface, &frame);
    } else {
      gtk_window_get_position(window, &frame.x, &frame.y);
      gtk_window_get_size(window, &frame.width, &frame.height);
    }
    if (command == "outer_size") return {{"width", frame.width * scale}, {"height", frame.height * scale}};
    return {{"x", frame.x * scale}, {"y", frame.y * scale}};
  }
  if (command == "scale_factor") return scale;
  if (command == "title") return gtk_window_get_title(window) == nullptr ? "" : gtk_window_get_title(window);
  if (command == "is_visible") return static_cast<bool>(gtk_widget_get_visible(widget));
  if (command == "is_focused") return static_cast<bool>(gtk_window_is_active(window));
  if (command == "is_decorated") return static_cast<bool>(gtk_window_get_decorated(window));
  // Both names share one answer, in step with internal_toggle_maximize, which leaves a window that
  // is not resizable alone.
  if (command == "is_resizable" || command == "is_maximizable")
    return static_cast<bool>(gtk_window_get_resizable(window));
  if (command == "is_maximized") return static_cast<bool>(gtk_window_is_maximized(window));
  if (command == "is_minimized") return has_state(window, GDK_WINDOW_STATE_ICONIFIED);
  if (command == "is_fullscreen") return has_state(window, GDK_WINDOW_STATE_FULLSCREEN);
  // The configured flag counts by itself, so such a window answers true even before it has a
  // GdkWindow to carry the state.
  if (command == "is_always_on_top") return target.config().always_on_top || has_state(window, GDK_WINDOW_STATE_ABOVE);
  if (command == "is_minimizable" || command == "is_closable") return true;
  if (command == "is_enabled") return static_cast<bool>(gtk_widget_is_sensitive(widget));
  if (command == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? "dark" : "light";
  }
  if (command == "current_monitor") {
    // A window not yet realized is on no monitor, so the primary one stands in; if there is none,
    // the answer is null.
    GdkWindow* surface = gtk_widget_get_window(widget);
    return monitor_json(surface == nullptr ? gdk_display_get_primary_monitor(display)
                                           : gdk_display_get_monitor_at_window(display, surface));
  }
  if (command == "primary_monitor") {
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // A display may name no primary monitor; the first one is used then, and null is left for a
    // display with no monitors.
    if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    return monitor_json(primary);
  }
  if (command == "available_monitors") {
    json monitors = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return monitors;
  }
  if (command == "monitor_from_point") {
    const auto x = args.find("x");
    const auto y = args.find("y");
    if (x == args.end() || y == args.end() || !x->is_number() || !y->is_number()) {
      throw CommandError{"missing number arguments `x` and `y`"};
    }
    // Monitor geometry is in logical pixels, so the physical point is brought down by the target
    // window's scale: at scale 2, x 3900 becomes 1950, inside a monitor that starts at 1920.
    const int px = static_cast<int>(x->get<double>() / scale);
    const int py = static_cast<int>(y->get<double>() / scale);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area{};
      gdk_monitor_get_geometry(monitor, &area);
      // The right and lower edges are excluded, so of two monitors side by side that meet at 1920,
      // a point at 1920 belongs to the second alone.
      if (px >= area.x && px < area.x + area.width && py >= area.y && py < area.y + area.height) {
        return monitor_json(monitor);
      }
    }
    // The point lies outside every monitor, which is an answer and not an error.
    return nullptr;
  }
  if (command == "cursor_position") {
    GdkDevice* pointer = pointer_device(display);
    if (pointer == nullptr) throw CommandError{"no pointer device"};
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return {{"x", x * scale}, {"y", y * scale}};
  }
  if (command == "get_all_windows") {
    json labels = json::array();
    for (const auto& window : shell.windows()) labels.push_back(window->label());
    return labels;
  }
  // These names get their own message, so a page can tell an unsupported command from a misspelt
  // one.
  if (command == "activity_name" || command == "scene_identifier") {
    throw CommandError{command + " is not available on this platform"};
  }
  throw CommandError{"unknown window command " + command};
}

// Accepts {"width","height"} or the {"value": {"Logical"|"Physical": {...}}} form.
std::pair<double, double> logical_size_argument(const json& args, int scale) {
  auto read = [](const json& size) -> std::pair<double, double> {
    const auto width = size.find("width");
    const auto height = size.find("height");
    if (width == size.end() || height == size.end() || !width->is_number() || !height->is_number()) {
      throw CommandError{"missing size `width` and `height`"};
    }
    return {width->get<double>(), height->get<double>()};
  };
  // Without `value` the arguments themselves are the size, taken as logical pixels.
  const auto value = args.find("value");
  if (value == args.end()) return read(args);
  if (!value->is_object()) throw CommandError{"`value` must be a size object"};
  if (const auto logical = value->find("Logical"); logical != value->end()) return read(*logical);
  // At scale 2, a physical 1600 by 900 becomes 800 by 450 logical.
  if (const auto physical = value->find("Physical"); physical != value->end()) {
    const auto [width, height] = read(*physical);
    return {width / scale, height / scale};
  }
  // A third form is accepted too, with the unit beside the numbers:
  // {"type":"Physical","width":1600,"height":900}. Any other type, or none, is read as logical.
  if (const auto type = value->find("type"); type != value->end() && *type == "Physical") {
    const auto [width, height] = read(*value);
    return {width / scale, height / scale};
  }
  return read(*value);
}

json window_action(const std::string& command, GtkShellWindow& target, const json& args) {
  GtkWindow* window = target.gtk_window();
  GtkWidget* widget = GTK_WIDGET(window);
  // The scale is used as a divisor in logical_size_argument, so it is kept at 1 or more.
  const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  if (command == "start_dragging") {
    GdkDevice* pointer = pointer_device(gtk_widget_get_display(widget));
    if (pointer == nullptr) throw CommandError{"no pointer device"};
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The window manager takes over the move from here. The position stays unscaled, unlike in
    // cursor_position, because GTK expects logical root coordinates.
    gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
    return nullptr;
  }
  if (command == "set_size") {
    const auto [width, height] = logical_size_argument(args, scale);
    if (auto status = target.set_inner_size(width, height); !status) throw CommandError{status.error()};
    return nullptr;
  }
  if (command == "internal_toggle_maximize") {
    // A window that is not resizable is left as it is, and the call still succeeds with null.
    if (!gtk_window_get_resizable(window)) return nullptr;
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return nullptr;
  }
  throw CommandError{"unknown window command " + command};
}

json event_command(const std::string& command, GtkShell& shell, GtkShellWindow& caller, const json& args) {
  // The name is checked before the command is looked at, so every event command needs a valid
  // `event`.
  const std::string event = text_argument(args, "event");
  if (!valid_event_name(event)) {
    throw CommandError{"invalid event name `" + event + "`: use letters, digits, \"-\", \"/\", \":\" and \"_\""};
  }
  if (command == "listen") {
    // The page script chooses the id, and the same number comes back as `eventId` when it
    // unlistens.
    const int64_t id = integer_argument(args, "handler");
    caller.add_listener(event, id);
    return id;
  }
  if (command == "unlisten") {
    caller.remove_listener(event, integer_argument(args, "eventId"));
    return nullptr;
  }
  // An absent payload is delivered as null, so listeners find the field either way.
  const json payload = args.contains("payload") ? args["payload"] : json(nullptr);
  if (command == "emit") {
    shell.deliver_event(event, to_json_text(payload), "");
    return nullptr;
  }
  if (command == "emit_to") {
    const auto target = args.find("target");
    std::string label;
    // The target may be "main" or {"label":"main"}; both give the label "main".
    if (target != args.end() && target->is_string()) {
      label = target->get<std::string>();
    } else if (target != args.end() && target->is_object() && target->contains("label") &&
               (*target)["label"].is_string()) {
      label = (*target)["label"].get<std::string>();
    } else {
      throw CommandError{"missing `target` window label"};
    }
    shell.deliver_event(event, to_json_text(payload), label);
    return nullptr;
  }
  throw CommandError{"unknown event command " + command};
}

}  // namespace

void run_shell_command(GtkShell& shell, GtkShellWindow& caller, Invocation& invocation) {
  const std::string& name = invocation.name;
  // "plugin:window|set_size" splits into "plugin:window" and "set_size". A name without a bar
  // leaves the command empty, and unless it is exactly "plugin:event" it ends as an unknown window
  // command.
  const auto bar = name.find('|');
  const std::string plugin = name.substr(0, bar);
  const std::string command = bar == std::string::npos ? std::string() : name.substr(bar + 1);
  json args;
  try {
    args = json::parse(invocation.args_json);
  } catch (const json::parse_error& error) {
    invocation.respond(false,
                       "invalid args `" + invocation.args_json + "` for command `" + name + "`: " + error.what());
    return;
  }
  // Text such as [] or 5 parses but is refused here, because the handlers look up their arguments
  // by key.
  if (!args.is_object()) {
    invocation.respond(false,
                       "invalid args `" + invocation.args_json + "` for command `" + name + "`: expected an object");
    return;
  }
  try {
    // Event commands return before a target is chosen, so listeners are added to and removed from
    // the calling window, whatever `label` says.
    if (plugin == "plugin:event") {
      invocation.respond(true, event_command(command, shell, caller, args));
      return;
    }
    // Window commands act on the calling window unless the page names another.
    std::shared_ptr<GtkShellWindow> target = caller.shared_from_this();
    // The shared pointer keeps the target object in existence until the command is done. A label
    // that is not a string is ignored, and the caller stays the target.
    if (const auto label = args.find("label"); label != args.end() && label->is_string()) {
      target = shell.find_window(label->get<std::string>());
      if (target == nullptr) throw CommandError{"window `" + label->get<std::string>() + "` not found"};
    }
    // The object can outlast its GtkWindow, and both window functions use that pointer directly.
    if (!target->alive()) throw CommandError{"window `" + target->label() + "` no longer exists"};
    // This list must match the branches of window_action: a command added only there would go to
    // window_getter and be refused as unknown.
    const bool action = command == "start_dragging" || command == "set_size" || command == "internal_toggle_maximize";
    // The command runs before respond is called, so one that throws is answered once, by a catch
    // clause below.
    invocation.respond(true,
                       action ? window_action(command, *target, args) : window_getter(command, shell, *target, args));
  } catch (const CommandError& error) {
    invocation.respond(false, error.text);
  } catch (const json::exception& error) {
    invocation.respond(false,
                       "invalid args `" + invocation.args_json + "` for command `" + name + "`: " + error.what());
  }
}

}  // namespace tidemote::platform::gtk
