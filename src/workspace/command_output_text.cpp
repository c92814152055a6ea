/*
 * Turns the raw bytes of a console command into UTF-8 text and limits its length. The decoder
 * tries the strictest reading first: bytes that are valid UTF-8 pass unchanged, then a byte-order
 * mark chooses the encoding, and GBK takes the rest. Shortening is a separate step for decoded
 * text, because it finds character boundaries by UTF-8's continuation bytes. The functions share
 * no state.
 */
#include "workspace/command_output_text.h"

#include <cstdint>

#include "base/code_points.h"
#include "base/gbk_decoder.h"
#include "base/unicode_text.h"

namespace tidemote::workspace {
namespace {

constexpr char32_t replacement = 0xFFFD;

// Reads two bytes per unit and joins surrogate pairs: D83D DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit_at = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? static_cast<char32_t>(a | (b << 8)) : static_cast<char32_t>((a << 8) | b);
  };
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    const char32_t unit = unit_at(i);
    i += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        const char32_t low = unit_at(i);
        // When the next unit is no low surrogate it is not consumed, so after the replacement
        // character it is decoded as a unit of its own.
        if (low >= 0xDC00 && low <= 0xDFFF) {
          base::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          i += 2;
          continue;
        }
      }
      base::append_utf8(out, replacement);
      // A lone lead with only an odd byte after it is one error, not two.
      if (i + 1 == bytes.size()) return out;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      base::append_utf8(out, replacement);
    } else {
      base::append_utf8(out, unit);
    }
  }
  if (i < bytes.size()) base::append_utf8(out, replacement);  // an odd last byte
  return out;
}

// Drops an incomplete UTF-8 sequence at the end (at most three bytes).
std::string_view without_split_end(std::string_view bytes) {
  std::size_t back = 0;
  while (back < 3 && back < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - 1 - back]);
    if ((byte & 0xC0) != 0x80) {
      // The lead byte tells the full length, and back + 1 bytes of it are present. For an end of
      // E4 BD, back is 1 at E4 and the length is 3, more than 2, so both bytes are dropped.
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (length > back + 1) return bytes.substr(0, bytes.size() - 1 - back);
      return bytes;
    }
    ++back;
  }
  // Three continuation bytes at the end are either a complete four-byte character or malformed;
  // both are left for the validity test to judge.
  return bytes;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (byte < 0x80) {
        out += static_cast<char>(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        // C0 and C1 are excluded because they could only start overlong forms of ASCII.
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // The narrowed range applies to the second byte alone: after E0 it rules out overlong
        // forms, after ED surrogates, and below likewise F0 overlong forms and F4 values above
        // 10FFFF.
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = byte & 0x07;
      } else {
        base::append_utf8(out, replacement);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The byte is read again as the start of what follows.
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      base::append_utf8(out, replacement);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    // Each continuation byte adds six bits: E4 BD A0 goes from 4 to 0x13D to 0x4F60.
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen == needed) {
      base::append_utf8(out, code_point);
      needed = seen = 0;
    }
  }
  // Input that ends inside a character gives one replacement character for the whole unfinished
  // sequence.
  if (needed != 0) base::append_utf8(out, replacement);
  return out;
}

namespace {

// substr shortens itself to what is there, so input shorter than the prefix simply compares
// unequal.
bool starts_with_bytes(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string decode_command_output(std::string_view bytes, bool capture_cut) {
  if (capture_cut && base::is_valid_utf8(without_split_end(bytes))) return std::string(without_split_end(bytes));
  if (base::is_valid_utf8(bytes)) return std::string(bytes);
  if (bytes.size() > 2 && starts_with_bytes(bytes, "\xEF\xBB\xBF")) return decode_utf8_lossy(bytes.substr(3));
  // FF and FE occur nowhere in valid UTF-8, so the tests above cannot claim marked UTF-16 first.
  if (starts_with_bytes(bytes, "\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
  if (starts_with_bytes(bytes, "\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
  return base::decode_gbk(bytes);
}

std::pair<std::string, bool> truncate_command_output(std::string text) {
  // Text of exactly the limit passes whole, and beyond this line index output_text_limit lies
  // inside the text.
  if (text.size() <= output_text_limit) return {std::move(text), false};
  std::size_t cut = output_text_limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // If a three-byte character starts at 262143, the cut has moved back from 262144 to 262143 and
  // the character goes entirely. The notice comes on top of the limit.
  text.resize(cut);
  text += output_cut_notice;
  return {std::move(text), true};
}

}  // namespace tidemote::workspace
