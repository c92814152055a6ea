/*
 * Decodes, counts, cuts and encodes UTF-8. The reading functions share one decoder and step a
 * single byte past anything malformed, so they agree on where each code point begins and how many
 * there are.
 */
#include "base/code_points.h"

namespace tidemote::base {
namespace {

// The length of the well-formed character at `at`, 0 when malformed.
std::size_t character_length(std::string_view text, std::size_t at, char32_t& value) {
  // Plain char may be signed, which would break the comparisons and shifts below for bytes from
  // 0x80 up.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // The lead byte's high bits give the length: 0xE4 >> 4 is 0xE, so 3. A stray continuation byte
  // such as 0x80 fits no pattern and gives 0.
  const std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The mask strips the length bits. For E4 BD A0 it is 0x0F, leaving 4; the loop then makes 0x13D
  // and finally 0x4F60.
  value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // Indexed by length, this refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two
  // bytes require. Surrogates and values past 0x10FFFF are refused as well.
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  // Each code point takes at least one byte, so this is enough room.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t value = 0;
    const std::size_t length = character_length(text, at, value);
    out.push_back(length == 0 ? U'\uFFFD' : value);
    at += length == 0 ? 1 : length;
  }
  return out;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    char32_t value = 0;
    const std::size_t length = character_length(text, at, value);
    at += length == 0 ? 1 : length;
  }
  return count;
}

// Cuts only between characters: two code points of "a你b" are four bytes. Malformed bytes are
// copied as they are, and a count past the end returns the whole text.
std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    char32_t value = 0;
    const std::size_t length = character_length(text, at, value);
    at += length == 0 ? 1 : length;
  }
  return std::string(text.substr(0, at));
}

// The value is not checked: a surrogate would come out as three bytes that character_length
// refuses.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace tidemote::base
