/*
 * Checks a login address by its bytes and maps a few UTC offsets to a zone name, keeping no state.
 */
#include "account/login_address.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/unicode_text.h"

namespace tidemote::account {

bool is_login_email(std::string_view address) {
  if (address.empty() || address.size() > 254) return false;
  if (base::contains_white_space(address)) return false;
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos) return false;
  if (at == 0) return false;
  const std::string_view domain = address.substr(at + 1);
  return domain.size() >= 3 && domain.find('.') != std::string_view::npos && !domain.starts_with('.') &&
         !domain.ends_with('.');
}

// The match is exact: 28800 gives "Asia/Shanghai", 28801 or 0 an empty view. The views point at
// literals and stay valid.
std::string_view time_zone_for_offset(long offset_seconds) {
  static constexpr std::array<std::pair<long, std::string_view>, 5> zones = {{
      {19800, "Asia/Kolkata"},
      {25200, "Asia/Bangkok"},
      {28800, "Asia/Shanghai"},
      {32400, "Asia/Tokyo"},
      {36000, "Australia/Sydney"},
  }};
  const auto found =
      std::find_if(zones.begin(), zones.end(), [&](const auto& zone) { return zone.first == offset_seconds; });
  return found == zones.end() ? std::string_view() : found->second;
}

}  // namespace tidemote::account
