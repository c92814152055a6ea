#include "activity/click_through.h"

#include <cmath>
#include <cstdio>

namespace tidemote::activity {
namespace {

std::string whole_pixels(double value) {
  const double rounded = std::nearbyint(value);  // the default mode: halves to the even one
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", rounded == 0 ? 0.0 : rounded);
  return text;
}

}  // namespace

std::optional<PointerInWindow> pointer_in_window(platform::CursorPosition cursor, platform::PhysicalPosition window,
                                                 double scale_factor) {
  if (!(scale_factor > 0)) return std::nullopt;
  return PointerInWindow{(static_cast<double>(cursor.x) - window.x) / scale_factor,
                         (static_cast<double>(cursor.y) - window.y) / scale_factor};
}

bool inside_any(const state::ClickRegions& regions, PointerInWindow pointer) {
  for (const state::ClickRegion& region : regions) {
    if (region.contains(pointer.cx, pointer.cy)) return true;
  }
  return false;
}

std::string click_through_message(bool ignore, PointerInWindow pointer) {
  return std::string("ignore=") + (ignore ? "true" : "false") + " cx=" + whole_pixels(pointer.cx) +
         " cy=" + whole_pixels(pointer.cy);
}

}  // namespace tidemote::activity
