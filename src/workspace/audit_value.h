#pragma once
// Page-given texts in an audit line: a line break would start what reads as a line
// of its own, so CR and LF are written as \r and \n.
#include <string>
#include <string_view>

namespace tidemote::workspace {

inline std::string audit_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tidemote::workspace
