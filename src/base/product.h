#pragma once
// Fixed facts about the product.
#include <string_view>

namespace tidemote::base {

inline constexpr std::string_view product_name = "tidemote";
inline constexpr std::string_view product_version = "0.2.0";
inline constexpr std::string_view app_identifier = "com.norvale.tidemote";
// The maker's relay; TIDEMOTE_RELAY_URL overrides it for a run.
inline constexpr std::string_view default_relay_base_url = "https://relay.tidemote.norvale.com";
inline constexpr std::string_view default_relay_origin = "https://relay.tidemote.norvale.com";
// The local test relay; the program calls it the mock relay.
inline constexpr std::string_view mock_relay_base_url = "http://127.0.0.1:8765";

}  // namespace tidemote::base
