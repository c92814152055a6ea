/*
 * Converts the pointer to the window's logical pixels, tests it against the click regions and
 * words the audit message.
 */
#include "activity/click_through.h"

#include "base/whole_number_text.h"

namespace tidemote::activity {
std::optional<PointerInWindow> pointer_in_window(platform::CursorPosition cursor, platform::PhysicalPosition window,
                                                 double scale_factor) {
  // Written as a negation so that NaN is refused along with zero and negatives.
  if (!(scale_factor > 0)) return std::nullopt;
  // With the pointer at x 300, the window at 100 and a scale of 2, cx is 100.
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
  return std::string("ignore=") + (ignore ? "true" : "false") + " cx=" + base::whole_number_text(pointer.cx) +
         " cy=" + base::whole_number_text(pointer.cy);
}

}  // namespace tidemote::activity
