#pragma once
// Small text helpers shared by every subsystem.
#include <string>
#include <string_view>

namespace tidemote::base {

// Removes Unicode white space (the White_Space property) at both ends.
std::string_view trim(std::string_view text);
bool is_valid_utf8(std::string_view text);
// Whether any character has the White_Space property (malformed bytes do not).
bool contains_white_space(std::string_view text);

}  // namespace tidemote::base
