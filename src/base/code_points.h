#pragma once
// UTF-8 text as Unicode code points; a malformed byte counts as U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tidemote::base {

std::vector<char32_t> code_points(std::string_view text);
// How many code points `text` holds.
std::size_t code_point_count(std::string_view text);
// The first `count` code points of `text`, as UTF-8.
std::string first_code_points(std::string_view text, std::size_t count);
// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace tidemote::base
