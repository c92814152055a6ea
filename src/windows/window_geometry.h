#pragma once
// Pixel arithmetic of the pet window, kept apart from the shell so it is easy to test.
#include <cstdint>

#include "platform/shell.h"

namespace tidemote::windows {

// Truncation toward zero into 32 bits; out-of-range values take the nearest bound, NaN is 0.
int32_t to_physical_pixels(double value);

// Where a window of physical size (width, height) at `position` must move to lie
// inside `monitor`: pushed back on the right and bottom first, so the left and top
// edges win when the window is larger than the monitor.
platform::PhysicalPosition clamp_to_monitor(platform::PhysicalPosition position, int32_t width, int32_t height,
                                            const platform::Monitor& monitor);

}  // namespace tidemote::windows
