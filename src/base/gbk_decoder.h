#pragma once
// The gbk decoder of the WHATWG Encoding Standard (the same as its gb18030
// decoder): one- to four-byte sequences, U+FFFD for each malformed one.
#include <string>
#include <string_view>

namespace tidemote::base {

// GBK bytes as UTF-8 text.
std::string decode_gbk(std::string_view bytes);

}  // namespace tidemote::base
