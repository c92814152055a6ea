#pragma once
// What a login request sends besides the address: the address rules, and the time
// zone named from the local offset when the page could not name it.
#include <string_view>

namespace tidemote::account {

// The address, already trimmed: 1 to 254 bytes, no white space, exactly one "@" with
// something before it, and a domain of at least 3 bytes holding a "." that neither
// begins nor ends it.
bool is_login_email(std::string_view address);

// The zone for a UTC offset in seconds, "" for offsets without one.
std::string_view time_zone_for_offset(long offset_seconds);

}  // namespace tidemote::account
