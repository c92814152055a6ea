#include "base/whole_number_text.h"

#include <cmath>
#include <cstdio>

namespace tidemote::base {

std::string whole_number_text(double value) {
  const double rounded = std::nearbyint(value);  // the default mode: halves to the even one
  const double shown = rounded == 0 ? 0.0 : rounded;
  // Measured first: a fixed buffer would cut the digits of a large number.
  const int length = std::snprintf(nullptr, 0, "%.0f", shown);
  if (length <= 0) return "0";
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, "%.0f", shown);
  return text;
}

}  // namespace tidemote::base
