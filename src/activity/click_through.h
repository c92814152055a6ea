#pragma once
// Whether the pet window catches the pointer: only while it is over one of the
// rectangles the pet page reported, in the window's logical pixels.
#include <optional>
#include <string>

#include "platform/os.h"
#include "platform/shell.h"
#include "state/click_region.h"

namespace tidemote::activity {

// The pointer in the window's logical pixels, the units of the click regions.
struct PointerInWindow {
  double cx = 0;
  double cy = 0;
};

// None for a scale factor that is not above 0.
std::optional<PointerInWindow> pointer_in_window(platform::CursorPosition cursor, platform::PhysicalPosition window,
                                                 double scale_factor);

bool inside_any(const state::ClickRegions& regions, PointerInWindow pointer);

// The CLICK_THROUGH audit message, "ignore=true cx=100 cy=7": the pointer to whole
// pixels, halves to the even one.
std::string click_through_message(bool ignore, PointerInWindow pointer);
inline constexpr const char* no_regions_message = "ignore=false (no regions)";

}  // namespace tidemote::activity
