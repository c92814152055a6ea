/*
 * Turns lengths into whole physical pixels and finds the corner position that keeps a window on
 * its monitor.
 */
#include "windows/window_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tidemote::windows {

int32_t to_physical_pixels(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lowest = std::numeric_limits<int32_t>::min();
  constexpr double highest = std::numeric_limits<int32_t>::max();
  // Truncates toward zero, so 2.9 gives 2 and -2.9 gives -2. The clamp comes before the cast,
  // which is undefined for values outside int32_t.
  return static_cast<int32_t>(std::clamp(std::trunc(value), lowest, highest));
}

platform::PhysicalPosition clamp_to_monitor(platform::PhysicalPosition position, int32_t width, int32_t height,
                                            const platform::Monitor& monitor) {
  // 64-bit intermediates: a huge window must not wrap around.
  const auto clamp_axis = [](int64_t start, int64_t extent, int64_t window_start, int64_t window_extent) {
    // A window wider than the monitor gets a pushed value before the start, and the max then picks
    // the start: 2000 on 1920 lands at 0, not -80.
    const int64_t pushed = std::min(window_start, start + extent - window_extent);
    return static_cast<int32_t>(std::clamp<int64_t>(std::max(start, pushed), std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
  };
  return {clamp_axis(monitor.position.x, monitor.size.width, position.x, width),
          clamp_axis(monitor.position.y, monitor.size.height, position.y, height)};
}

}  // namespace tidemote::windows
