/*
 * Sizes, places and shapes the pet window, shows, rebuilds or hides the settings window, and saves
 * two settings. The page's CSS pixels are multiplied by the page zoom to get logical window
 * pixels, and placement multiplies those by the monitor's scale to get physical ones. Resizing
 * records the unzoomed square edge and whether the chat is open, and later zoom and size changes
 * start from that record. Click regions are likewise kept both as the page sent them and zoomed.
 * State locks are held for short scopes and let go before the window calls.
 */
#include "windows/window_commands.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/whole_number_text.h"
#include "context/app_context.h"
#include "state/app_state.h"
#include "state/names.h"
#include "state/program.h"
#include "store/settings.h"
#include "windows/window_geometry.h"

namespace tidemote::windows {
namespace {

// A region's numbers become whole window pixels: infinity or NaN has none.
base::ReadResult<double> read_finite_number(const base::JsonValue& value) {
  // A failed read passes through with its own error. NaN has to stop here because std::clamp hands
  // it back unchanged, so zoomed_region would not catch it.
  auto number = base::read_f64(value);
  if (number && !std::isfinite(*number)) return std::unexpected(base::invalid_value(value, "a finite number"));
  return number;
}

base::ReadResult<state::ClickRegion> read_click_region(const base::JsonValue& value) {
  static const std::array<base::FieldReader<state::ClickRegion>, 4> fields = {
      base::field("x", &state::ClickRegion::x, &read_finite_number),
      base::field("y", &state::ClickRegion::y, &read_finite_number),
      base::field("w", &state::ClickRegion::w, &read_finite_number),
      base::field("h", &state::ClickRegion::h, &read_finite_number),
  };
  return base::read_record<state::ClickRegion>(value, "struct ClickRegion", fields, state::ClickRegion{});
}

base::ReadResult<state::ClickRegions> read_click_regions(const base::JsonValue& value) {
  return base::read_list<state::ClickRegion>(value, &read_click_region);
}

// Zoomed into window pixels and kept within the window's coordinates, so that the
// largest numbers a page can send still make a shape of whole pixels.
state::ClickRegion zoomed_region(const state::ClickRegion& region, double zoom) {
  // A length may span the whole coordinate range in either direction, so a negative width or
  // height keeps its sign. At zoom 1.25 a region with x 10 and w 50 becomes 12.5 and 62.5;
  // fractions are not rounded here.
  static constexpr double longest = platform::largest_window_coordinate - platform::smallest_window_coordinate;
  const auto coordinate = [zoom](double value) {
    return std::clamp(value * zoom, platform::smallest_window_coordinate, platform::largest_window_coordinate);
  };
  const auto length = [zoom](double value) { return std::clamp(value * zoom, -longest, longest); };
  return {coordinate(region.x), coordinate(region.y), length(region.w), length(region.h)};
}

constexpr const char* main_window_missing = "找不到主窗口";

}  // namespace

// A stored size of 200 gives 216, the same edge as the fallback for a null state or a failed lock.
// It takes the user_settings lock itself, so a caller has to let go of that lock first.
double pet_window_size(AppState* state) {
  if (state == nullptr) return 216;
  auto settings = state->user_settings.lock();
  if (!settings) return 216;
  return static_cast<double>((*settings)->pet_size) + 16;
}

namespace {

enum class MonitorArea { whole, work_area };

// Width and height are logical pixels, passed in by the caller that has just set them. Placement
// is best effort: without a window, a monitor or a position the window stays where it is and no
// error is reported.
void clamp_pet_window(platform::Shell& shell, double width, double height, MonitorArea area) {
  auto window = shell.get_window(state::window_label::pet);
  if (!window) return;
  auto monitor = window->current_monitor();
  if (!monitor || !*monitor) return;
  auto position = window->outer_position();
  if (!position) return;
  platform::Monitor bounds = **monitor;
  // An empty work area falls back to the whole monitor, as clamping to a zero extent would push
  // the window to that area's corner.
  if (area == MonitorArea::work_area && bounds.work_size.width > 0 && bounds.work_size.height > 0) {
    bounds.position = bounds.work_position;
    bounds.size = bounds.work_size;
  }
  const double scale = bounds.scale_factor;
  // On a 1920x1080 monitor at 0,0 with scale 1.5, a 216 square takes 324 physical pixels, so a
  // window at 1800,900 moves to 1596,756.
  const platform::PhysicalPosition clamped =
      clamp_to_monitor(*position, to_physical_pixels(width * scale), to_physical_pixels(height * scale), bounds);
  if (clamped != *position) (void)window->set_outer_position(clamped);
}

// How many of the window's logical pixels one of the page's CSS pixels takes.
double page_zoom(platform::Window& window) { return window.page_zoom().value_or(1.0); }

// Sizes the pet window to the square the page's `edge` is drawn at and remembers, and
// returns, the window's edge.
platform::Result<double> give_pet_square(platform::Window& window, AppState* state, double edge) {
  // At zoom 1.25 an edge of 216 is set and returned as 270, while the state keeps 216. Storing the
  // zoomed value would apply the zoom twice in shown_pet_edge.
  const double shown = edge * page_zoom(window);
  // The state is written only after the resize worked, so a failure leaves the remembered edge and
  // chat flag as they were.
  if (auto resized = window.set_inner_size(shown, shown); !resized) return std::unexpected(resized.error());
  if (state != nullptr) {
    if (auto square = state->pet_square_edge.lock()) **square = edge;
    if (auto chat = state->pet_chat_open.lock()) **chat = false;
  }
  return shown;
}

// Sizes the pet window for the chat panel at the page's zoom and remembers it.
platform::Status give_chat_size(platform::Shell& shell, platform::Window& window, AppState* state) {
  const double zoom = page_zoom(window);
  const double width = chat_window_width * zoom;
  const double height = chat_window_height * zoom;
  if (auto resized = window.set_inner_size(width, height); !resized) return resized;
  if (state != nullptr) {
    // pet_square_edge is left alone here, so shown_pet_edge still knows the square's size while
    // the chat is open.
    if (auto chat = state->pet_chat_open.lock()) **chat = true;
  }
  clamp_pet_window(shell, width, height, MonitorArea::whole);
  return {};
}

// The pet square at the page's zoom, kept on the monitor.
platform::Status give_pet_square_on_monitor(platform::Shell& shell, platform::Window& window, AppState* state) {
  // The edge comes from the saved setting, not from the remembered square, so a newly saved pet
  // size takes effect here.
  const auto edge = give_pet_square(window, state, pet_window_size(state));
  if (!edge) return std::unexpected(edge.error());
  clamp_pet_window(shell, *edge, *edge, MonitorArea::whole);
  return {};
}

// The edge of the square the pet window shows (or returns to when the chat closes).
double shown_pet_edge(AppState& state, double zoom) {
  // The remembered edge is optional; while it is empty, or its lock fails, the saved pet size
  // stands in. Both are unzoomed and take the zoom once.
  if (auto square = state.pet_square_edge.lock()) {
    if (const std::optional<double> edge = **square) return *edge * zoom;
  }
  return pet_window_size(&state) * zoom;
}

}  // namespace

void clamp_pet_window_to_monitor(platform::Shell& shell, double width, double height) {
  clamp_pet_window(shell, width, height, MonitorArea::whole);
}

void place_pet_window_at_start(platform::Shell& shell, AppState* state) {
  auto window = shell.get_window(state::window_label::pet);
  if (!window) return;
  // When the resize fails the window is not moved either, and the caller is not told.
  const auto edge = give_pet_square(*window, state, pet_window_size(state));
  if (!edge) return;
  clamp_pet_window(shell, *edge, *edge, MonitorArea::work_area);
}

// The page is told first, so a failed event leaves the window at its present size. It does not
// check whether the chat is open: set_pet_size calls it in either case.
std::expected<void, std::string> close_chat_window(platform::Shell& shell, AppState* state) {
  auto window = shell.get_window(state::window_label::pet);
  if (!window) return std::unexpected(main_window_missing);
  if (auto emitted = shell.emit(state::event_name::close_chat, nullptr); !emitted) {
    return std::unexpected("通知前端失败: " + emitted.error());
  }
  if (auto resized = give_pet_square_on_monitor(shell, *window, state); !resized) {
    return std::unexpected("缩小窗口失败: " + resized.error());
  }
  return {};
}

// A null state or a failed lock counts as a closed chat, so the window then takes the pet square.
std::expected<void, std::string> fit_pet_window_to_zoom(platform::Shell& shell, AppState* state) {
  auto window = shell.get_window(state::window_label::pet);
  if (!window) return std::unexpected(main_window_missing);
  bool chat = false;
  if (state != nullptr) {
    if (auto open = state->pet_chat_open.lock()) chat = **open;
  }
  return chat ? give_chat_size(shell, *window, state) : give_pet_square_on_monitor(shell, *window, state);
}

std::expected<void, std::string> show_settings_window(platform::Shell& shell, AppState* state) {
  auto window = shell.get_window(state::window_label::settings);
  if (!window) {
    if (state != nullptr) state->audit(state::audit_tag::settings_window_missing, "设置窗口不存在，重建一个");
    // The new window takes the place of the missing one, and the show and focus steps below serve
    // both cases.
    auto built = shell.build_window(context::settings_window_config());
    if (!built) return std::unexpected("重建设置窗口失败: " + built.error());
    window = *built;
  }
  if (auto shown = window->show(); !shown) return std::unexpected("显示设置窗口失败: " + shown.error());
  if (auto focused = window->set_focus(); !focused) return std::unexpected("聚焦设置窗口失败: " + focused.error());
  return {};
}

// False covers failures as well as a switch already in the wanted position. The new value is
// stored only after the window accepted it, so after a refused window call the next call with the
// same value tries again.
bool set_click_through(platform::Shell& shell, AppState& state, bool wanted) {
  // The window call may wait on the loop thread, so no state lock is held across it.
  // Only the activity sampler's one thread changes click-through, so reading and
  // storing apart cannot interleave with another change.
  {
    auto applied = state.click_through_applied.lock();
    if (!applied || **applied == wanted) return false;
  }
  auto window = shell.get_window(state::window_label::pet);
  if (!window || !window->set_ignore_cursor_events(wanted)) return false;
  auto applied = state.click_through_applied.lock();
  if (!applied) return false;
  **applied = wanted;
  return true;
}

// An empty list gives "n=0 " with its trailing space.
std::string click_regions_message(const state::ClickRegions& regions) {
  std::string message = "n=" + std::to_string(regions.size()) + " ";
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const state::ClickRegion& region = regions[i];
    // Appended piece by piece: GCC 12 at -O3 misreads "[" + a temporary string (-Wrestrict).
    message += i > 0 ? " [" : "[";
    message += base::whole_number_text(region.x);
    message += ',';
    message += base::whole_number_text(region.y);
    message += ',';
    message += base::whole_number_text(region.w);
    message += ',';
    message += base::whole_number_text(region.h);
    message += ']';
  }
  return message;
}

CommandResult open_chat(CommandCall& call) {
  platform::Shell& shell = call.shell();
  auto window = shell.get_window(state::window_label::pet);
  if (!window) return std::unexpected(main_window_missing);
  // The window grows before the page hears of it, so the room is there when the page shows the
  // chat. close_chat_window goes the other way round.
  if (auto resized = give_chat_size(shell, *window, call.program().state()); !resized) {
    return std::unexpected("放大窗口失败: " + resized.error());
  }
  if (auto emitted = shell.emit(state::event_name::open_chat, nullptr); !emitted) {
    return std::unexpected("通知前端失败: " + emitted.error());
  }
  return nullptr;
}

CommandResult close_chat(CommandCall& call) {
  if (auto closed = close_chat_window(call.shell(), call.program().state()); !closed) {
    return std::unexpected(closed.error());
  }
  return nullptr;
}

// The order matters: measure the old square, save the new size, close the chat, shift the window,
// then clamp it.
CommandResult set_pet_size(CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto size = call.unsigned32("size");
  if (!size) return std::unexpected(size.error());
  if (*size != 160 && *size != 200 && *size != 280) {
    return std::unexpected("不支持的尺寸 " + std::to_string(*size) + "，可选 160 / 200 / 280");
  }
  platform::Shell& shell = call.shell();
  auto window = shell.get_window(state::window_label::pet);
  const double zoom = window ? page_zoom(*window) : 1.0;
  // Read before close_chat_window, which overwrites the remembered edge with the new one; read
  // later, the difference below would be zero and the centre would move.
  const double old_edge = shown_pet_edge(**state, zoom);
  {
    // The inner scope ends the settings lock before close_chat_window and pet_window_size, which
    // lock the settings again. The size is saved before any window work, so it stays saved when a
    // later step fails.
    auto settings = (*state)->user_settings.lock();
    if (!settings) return std::unexpected(settings.error());
    if (auto saved = store::save_settings_change(**settings, (*state)->settings_path,
                                                 [&](store::Settings& changed) { changed.pet_size = *size; });
        !saved) {
      return std::unexpected(saved.error());
    }
  }
  if (auto closed = close_chat_window(shell, *state); !closed) return std::unexpected(closed.error());
  // close_chat_window looks the window up for itself, so its success says nothing about the
  // pointer fetched earlier.
  if (!window) return std::unexpected(main_window_missing);
  const double new_edge = pet_window_size(*state) * zoom;
  // Going from 160 to 280 at zoom 1 changes the edge from 176 to 296, a difference of -120. At
  // scale 1.5 half of it is -90 physical pixels, so the window moves 90 left and 90 up.
  const double difference = old_edge - new_edge;
  if (difference != 0) {
    if (auto position = window->outer_position()) {
      const double scale = window->scale_factor().value_or(1.0);
      // Keep the pet's centre where it was.
      const int32_t shift = to_physical_pixels(difference * 0.5 * scale);
      (void)window->set_outer_position({position->x + shift, position->y + shift});
    }
  }
  const auto edge = give_pet_square(*window, *state, pet_window_size(*state));
  if (!edge) return std::unexpected("改尺寸失败: " + edge.error());
  // The shift can carry the window past a monitor edge, so the clamp comes after it.
  clamp_pet_window_to_monitor(shell, *edge, *edge);
  return *size;
}

CommandResult open_settings(CommandCall& call) {
  if (auto shown = show_settings_window(call.shell(), call.program().state()); !shown) {
    return std::unexpected(shown.error());
  }
  return nullptr;
}

CommandResult close_settings(CommandCall& call) {
  auto window = call.shell().get_window(state::window_label::settings);
  if (!window) return std::unexpected("settings window not found");
  // The window is hidden, not destroyed, so show_settings_window can find it again without a
  // rebuild.
  if (auto hidden = window->hide(); !hidden) return std::unexpected(hidden.error());
  return nullptr;
}

CommandResult set_ocean_sound(CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto enabled = call.boolean("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  // The lock is held until the command returns, so the save and the change to the settings cannot
  // mix with another holder's change. A bad argument has already ended the command before this
  // point.
  auto settings = (*state)->user_settings.lock();
  if (!settings) return std::unexpected(settings.error());
  if (auto saved = store::save_settings_change(**settings, (*state)->settings_path,
                                               [&](store::Settings& changed) { changed.ocean_sound = *enabled; });
      !saved) {
    return std::unexpected(saved.error());
  }
  return *enabled;
}

namespace {

// The page measures in its own CSS pixels, which the desktop's text scale zooms; the
// window's shape and the pointer checks go by the window's logical pixels.
std::vector<platform::LogicalRect> zoom_click_regions(state::ClickRegions& regions, platform::Window* window) {
  // Without a window the regions keep the page's numbers. They are zoomed in place and copied into
  // the shape, so the stored regions and the input shape hold the same values.
  const double zoom = window != nullptr ? page_zoom(*window) : 1.0;
  std::vector<platform::LogicalRect> shape;
  shape.reserve(regions.size());
  for (state::ClickRegion& region : regions) {
    region = zoomed_region(region, zoom);
    shape.push_back({region.x, region.y, region.w, region.h});
  }
  return shape;
}

}  // namespace

std::expected<void, std::string> fit_click_regions_to_zoom(platform::Shell& shell, AppState& state) {
  auto window = shell.get_window(state::window_label::pet);
  if (!window) return std::unexpected(main_window_missing);
  state::ClickRegions regions;
  {
    auto sent = state.page_click_regions.lock();
    if (!sent) return std::unexpected(sent.error());
    regions = **sent;
  }
  auto shape = zoom_click_regions(regions, window.get());
  {
    auto stored = state.click_regions.lock();
    if (!stored) return std::unexpected(stored.error());
    **stored = std::move(regions);
  }
  // A failure to set the shape is returned to the caller here, whereas set_click_regions ignores
  // it. The stored regions are already the new ones by then.
  return window->set_input_regions(std::move(shape));
}

CommandResult set_click_regions(CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto regions = call.read("regions", &read_click_regions);
  if (!regions) return std::unexpected(regions.error());
  // Built before the list is moved into the state, so the audit line shows the page's numbers
  // without the zoom.
  const std::string message = click_regions_message(*regions);
  auto window = call.shell().get_window(state::window_label::pet);
  // Zooming changes its list in place, so it works on a copy and the page's own numbers stay
  // intact for later zoom changes.
  state::ClickRegions zoomed = *regions;
  auto shape = zoom_click_regions(zoomed, window.get());
  // Both lists change on the loop thread only, so one taken after the other still go
  // together when a zoom change reads them.
  {
    auto sent = (*state)->page_click_regions.lock();
    if (!sent) return std::unexpected(sent.error());
    **sent = std::move(*regions);
  }
  {
    auto stored = (*state)->click_regions.lock();
    if (!stored) return std::unexpected(stored.error());
    **stored = std::move(zoomed);
    (*state)->audit(state::audit_tag::click_regions, message);
  }
  // While the window lets clicks through, the new regions keep catching them at once.
  if (window) (void)window->set_input_regions(std::move(shape));
  return nullptr;
}

// set_click_regions depends on its on_loop row: its two lists are stored under separate locks and
// stay paired only because both change on that thread.
state::CommandRows window_commands() {
  static constexpr state::CommandEntry rows[] = {
      {"open_chat", state::CommandRun::on_loop, &open_chat},
      {"close_chat", state::CommandRun::on_loop, &close_chat},
      {"set_pet_size", state::CommandRun::on_loop, &set_pet_size},
      {"open_settings", state::CommandRun::on_loop, &open_settings},
      {"close_settings", state::CommandRun::on_loop, &close_settings},
      {"set_ocean_sound", state::CommandRun::on_loop, &set_ocean_sound},
      {"set_click_regions", state::CommandRun::on_loop, &set_click_regions},
  };
  return rows;
}

}  // namespace tidemote::windows
