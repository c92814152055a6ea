#pragma once
// A rectangle of the pet page that catches clicks; window-local logical pixels.
#include <vector>

namespace tidemote::state {

struct ClickRegion {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;

  // x ≤ cx < x + w and y ≤ cy < y + h, so an empty region contains no point.
  bool contains(double cx, double cy) const { return x <= cx && cx < x + w && y <= cy && cy < y + h; }
  bool operator==(const ClickRegion&) const = default;
};

using ClickRegions = std::vector<ClickRegion>;

}  // namespace tidemote::state
