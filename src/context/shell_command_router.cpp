/*
 * Takes one page call through permission check, name split and argument parsing, then hands it to
 * the event or the window branch and sends the result back. Both branches return an Answer, so
 * failures travel as text to the single place at the end that responds; only the two early
 * refusals respond for themselves. Event commands work on the host's listeners and deliveries,
 * while window commands first need a window found by its label. Nothing is kept between calls.
 */
#include "context/shell_command_router.h"

#include <cctype>
#include <cmath>
#include <expected>

#include "context/shell_permissions.h"

namespace tidemote::context {
namespace {

using nlohmann::json;
using platform::Window;

// Either the value for the page or the error text the page will see.
template <typename T>
using Answer = std::expected<T, std::string>;

// Event names as the pages use them: letters, digits and "-", "/", ":", "_".
bool valid_event_name(const std::string& name) {
  // The loop below would accept an empty name, so it is refused here.
  if (name.empty()) return false;
  // The characters are read as unsigned because std::isalnum is undefined for negative values,
  // which bytes above 127 can be in a plain char.
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

// Finds a required string; a missing key and a value of another type give the same error, and
// numbers are not converted to text.
Answer<std::string> text_argument(const json& args, const char* key) {
  const auto found = args.find(key);
  if (found == args.end() || !found->is_string()) {
    return std::unexpected(std::string("missing text argument `") + key + "`");
  }
  return found->get<std::string>();
}

Answer<int64_t> integer_argument(const json& args, const char* key) {
  const auto found = args.find(key);
  // The JSON type decides, not the value: 3 is accepted, while 3.0 and "3" are refused.
  if (found == args.end() || !found->is_number_integer()) {
    return std::unexpected(std::string("missing integer argument `") + key + "`");
  }
  return found->get<int64_t>();
}

json position_json(platform::PhysicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }
json size_json(platform::PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }

// No monitor becomes JSON null, and a monitor without a name keeps its "name" key with null, so
// the object has the same keys for every monitor.
json monitor_json(const std::optional<platform::Monitor>& monitor) {
  if (!monitor) return nullptr;
  return {{"name", monitor->name ? json(*monitor->name) : json(nullptr)},
          {"position", position_json(monitor->position)},
          {"size", size_json(monitor->size)},
          {"workArea", {{"position", position_json(monitor->work_position)}, {"size", size_json(monitor->work_size)}}},
          {"scaleFactor", monitor->scale_factor}};
}

// Runs one window command. It keeps references to the names and arguments, so it must not outlive
// them; the router builds it as a temporary and runs it in the same statement.
class WindowCommand {
 public:
  WindowCommand(const std::string& name, const std::string& command, const json& args)
      : name_(name), command_(command), args_(args) {}

  Answer<json> run(platform::ShellCommandHost& host, Window& target) {
    if (command_ == "start_dragging") return done(target.start_dragging());
    if (command_ == "internal_toggle_maximize") return done(target.toggle_maximize());
    if (command_ == "set_size") return set_size(target);
    // The answer comes from the host, but the router has still had to find a target window before
    // this is reached.
    if (command_ == "get_all_windows") return json(host.window_labels());
    if (command_ == "available_monitors" || command_ == "monitor_from_point") return monitor_query(target);
    if (command_ == "primary_monitor") {
      auto monitor = target.primary_monitor();
      if (!monitor) return std::unexpected(monitor.error());
      return monitor_json(*monitor);
    }
    if (command_ == "current_monitor") {
      auto monitor = target.current_monitor();
      if (!monitor) return std::unexpected(monitor.error());
      return monitor_json(*monitor);
    }
    if (command_ == "cursor_position") {
      auto position = target.cursor_position();
      if (!position) return std::unexpected(position.error());
      return position_json(*position);
    }
    // These names are in the permission table, so they get a clear refusal here instead of the
    // "unknown window command" text from fact().
    if (command_ == "activity_name" || command_ == "scene_identifier") {
      return std::unexpected(command_ + " is not available on this platform");
    }
    // Whatever is left is a question about the window's state, or a name that fact() rejects.
    return fact(target);
  }

 private:
  // Turns an action's status into an answer; success has no value to report, so the page receives
  // null.
  static Answer<json> done(const platform::Status& status) {
    if (!status) return std::unexpected(status.error());
    return json(nullptr);
  }

  std::string argument_error(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + name_ + "`: " + std::string(reason);
  }

  // A number from the page that a window can take: finite and within [low, high].
  Answer<double> number(const json& value, const char* key, double low, double high) const {
    if (!value.is_number()) return std::unexpected(argument_error(key, "expected a number"));
    const double number = value.get<double>();
    // NaN would pass both comparisons, since each is false for it, so finiteness is tested as
    // well. Both bounds are themselves allowed.
    if (!std::isfinite(number) || number < low || number > high) {
      return std::unexpected(argument_error(key, "out of range: " + value.dump()));
    }
    return number;
  }

  // {"width","height"} or {"value": {"Logical"|"Physical": {...}}} or {"value": {"type", ...}}.
  Answer<json> set_size(Window& target) {
    auto scale = target.scale_factor();
    if (!scale) return std::unexpected(scale.error());
    // A scale of zero or less counts as 1, because the physical sizes below are divided by it.
    const double factor = *scale > 0 ? *scale : 1.0;
    // Points at the object that holds the two lengths and moves inward as wrappers are recognised;
    // it refers into the arguments and copies nothing.
    const json* size = &args_;
    bool physical = false;
    if (const auto value = args_.find("value"); value != args_.end()) {
      if (!value->is_object()) return std::unexpected(std::string("`value` must be a size object"));
      size = &*value;
      if (const auto logical = value->find("Logical"); logical != value->end()) {
        size = &*logical;
      } else if (const auto inner = value->find("Physical"); inner != value->end()) {
        size = &*inner;
        // Only the two "Physical" forms set this flag. A bare size, a "Logical" one or any other
        // "type" is taken as logical.
        physical = true;
      } else if (const auto type = value->find("type"); type != value->end() && *type == "Physical") {
        physical = true;
      }
    }
    // On a value that is not an object, such as {"Logical": 5}, find() returns the end, so it
    // falls into the missing-size error.
    const auto width = size->find("width");
    const auto height = size->find("height");
    if (width == size->end() || height == size->end()) {
      return std::unexpected(std::string("missing size `width` and `height`"));
    }
    // The limit is a logical length, so for physical input it is scaled up first: at factor 1.5
    // the page may send up to 1.5 times the limit, which the division below brings back to the
    // limit.
    const double largest = platform::largest_window_length * (physical ? factor : 1.0);
    auto w = number(*width, "width", 0, largest);
    if (!w) return std::unexpected(w.error());
    auto h = number(*height, "height", 0, largest);
    if (!h) return std::unexpected(h.error());
    // The window takes logical lengths: a physical width of 1200 at factor 1.5 is set as 800.
    return done(target.set_inner_size(physical ? *w / factor : *w, physical ? *h / factor : *h));
  }

  // Serves both commands that need the whole monitor list: one returns all of it, the other the
  // first monitor containing a point.
  Answer<json> monitor_query(Window& target) {
    auto monitors = target.monitors();
    if (!monitors) return std::unexpected(monitors.error());
    if (command_ == "available_monitors") {
      json list = json::array();
      for (const auto& monitor : *monitors) list.push_back(monitor_json(monitor));
      return list;
    }
    const auto x = args_.find("x");
    const auto y = args_.find("y");
    if (x == args_.end() || y == args_.end() || !x->is_number() || !y->is_number()) {
      return std::unexpected(std::string("missing number arguments `x` and `y`"));
    }
    // Coordinates are held to the range of a signed 32-bit integer; fractions are allowed.
    auto px = number(*x, "x", -2147483648.0, 2147483647.0);
    if (!px) return std::unexpected(px.error());
    auto py = number(*y, "y", -2147483648.0, 2147483647.0);
    if (!py) return std::unexpected(py.error());
    for (const auto& monitor : *monitors) {
      // The far edges are excluded, so adjoining monitors don't both claim a point: one at x 0
      // with width 1920 holds 1919 but not 1920. The sum is made in double so that it can't
      // overflow an integer.
      if (*px >= monitor.position.x && *px < double(monitor.position.x) + monitor.size.width &&
          *py >= monitor.position.y && *py < double(monitor.position.y) + monitor.size.height) {
        return monitor_json(monitor);
      }
    }
    // A point outside every monitor is a successful answer of null, not an error.
    return json(nullptr);
  }

  Answer<json> fact(Window& target) {
    // The facts are fetched before the name is compared, so a failure to read them is reported
    // even for an unknown command.
    auto facts = target.facts();
    if (!facts) return std::unexpected(facts.error());
    const platform::WindowFacts& f = *facts;
    if (command_ == "inner_size") return size_json(f.inner_size);
    if (command_ == "outer_size") return size_json(f.outer_size);
    if (command_ == "inner_position") return position_json(f.inner_position);
    if (command_ == "outer_position") return position_json(f.outer_position);
    if (command_ == "scale_factor") return f.scale_factor;
    if (command_ == "title") return f.title;
    if (command_ == "is_visible") return f.visible;
    if (command_ == "is_focused") return f.focused;
    if (command_ == "is_decorated") return f.decorated;
    // Both questions share one fact: a window counts as maximizable exactly when it is resizable.
    if (command_ == "is_resizable" || command_ == "is_maximizable") return f.resizable;
    if (command_ == "is_maximized") return f.maximized;
    if (command_ == "is_minimized") return f.minimized;
    if (command_ == "is_fullscreen") return f.fullscreen;
    if (command_ == "is_always_on_top") return f.always_on_top;
    if (command_ == "is_minimizable" || command_ == "is_closable") return true;
    if (command_ == "is_enabled") return f.enabled;
    if (command_ == "theme") return f.dark_theme ? "dark" : "light";
    return std::unexpected("unknown window command " + command_);
  }

  const std::string& name_;
  const std::string& command_;
  const json& args_;
};

Answer<json> event_command(platform::ShellCommandHost& host, const std::string& command, const std::string& caller,
                           const json& args) {
  // Every event command needs a valid event name, so this is checked before the command itself is
  // looked at.
  auto event = text_argument(args, "event");
  if (!event) return std::unexpected(event.error());
  if (!valid_event_name(*event)) {
    return std::unexpected("invalid event name `" + *event + "`: use letters, digits, \"-\", \"/\", \":\" and \"_\"");
  }
  if (command == "listen" || command == "unlisten") {
    // The page chooses the number: listen takes it as "handler" and answers with it, and unlisten
    // expects it back as "eventId". Removal also goes by caller and event name.
    auto id = integer_argument(args, command == "listen" ? "handler" : "eventId");
    if (!id) return std::unexpected(id.error());
    if (command == "unlisten") {
      host.remove_listener(caller, *event, *id);
      return json(nullptr);
    }
    host.add_listener(caller, *event, *id);
    return *id;
  }
  // An event sent without a payload is delivered with null.
  const json payload = args.contains("payload") ? args["payload"] : json(nullptr);
  if (command == "emit") {
    host.deliver_event(*event, payload, "");
    return json(nullptr);
  }
  if (command == "emit_to") {
    // The target may be a plain label, "main", or an object such as {"label": "main"}; other
    // shapes are refused.
    const auto target = args.find("target");
    std::string label;
    if (target != args.end() && target->is_string()) {
      label = target->get<std::string>();
    } else if (target != args.end() && target->is_object() && target->contains("label") &&
               (*target)["label"].is_string()) {
      label = (*target)["label"].get<std::string>();
    } else {
      return std::unexpected(std::string("missing `target` window label"));
    }
    host.deliver_event(*event, payload, label);
    return json(nullptr);
  }
  return std::unexpected("unknown event command " + command);
}

}  // namespace

void route_shell_command(platform::ShellCommandHost& host, platform::Invocation& invocation) {
  const std::string& name = invocation.name;
  // Permission depends on the calling window and the full name, and is settled before the
  // arguments are parsed.
  if (!shell_command_permitted(invocation.window_label, name)) {
    invocation.respond(false, name + " not allowed: the pages may not use this shell command");
    return;
  }
  const auto bar = name.find('|');
  // "plugin:window|title" splits into "plugin:window" and "title". Without a bar the whole name is
  // the plugin and the command is empty.
  const std::string plugin = name.substr(0, bar);
  const std::string command = bar == std::string::npos ? std::string() : name.substr(bar + 1);
  // With exceptions switched off, malformed text yields a discarded value, tested below. Requiring
  // an object lets the code after this look up keys directly.
  const json args = json::parse(invocation.args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    invocation.respond(
        false, "invalid args `" + invocation.args_json + "` for command `" + name + "`: expected a JSON object");
    return;
  }
  Answer<json> answer;
  if (plugin == "plugin:event") {
    answer = event_command(host, command, invocation.window_label, args);
  } else {
    // Window commands act on the calling window unless the page names another.
    std::string label = invocation.window_label;
    // A "label" that is not a string is ignored and the calling window stays the target.
    if (const auto named = args.find("label"); named != args.end() && named->is_string()) {
      label = named->get<std::string>();
    }
    if (auto target = host.find_window(label)) {
      answer = WindowCommand(name, command, args).run(host, *target);
    } else {
      answer = std::unexpected("window `" + label + "` not found");
    }
  }
  if (answer) {
    invocation.respond(true, platform::Json(std::move(*answer)));
  } else {
    invocation.respond(false, std::move(answer.error()));
  }
}

}  // namespace tidemote::context
