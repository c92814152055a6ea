#include "base/gbk_decoder.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <iconv.h>

#include "base/code_points.h"

namespace tidemote::base {
namespace {

// Two-byte pointers run from (0x81 - 0x81) * 190 to (0xFE - 0x81) * 190 + 189;
// four-byte pointers below 39420 cover the BMP code points the two-byte part lacks.
constexpr uint32_t two_byte_pointers = 126 * 190;
constexpr uint32_t four_byte_bmp_pointers = 39420;
constexpr char32_t no_code_point = 0;

struct GbkTables {
  std::vector<char32_t> two_byte;   // index-gb18030, by pointer; 0 where it has none
  std::vector<char32_t> four_byte;  // the BMP four-byte pointers; 0 where none
};

// One sequence through glibc's GB18030 converter; 0 when it maps to nothing.
char32_t convert_one(iconv_t converter, const unsigned char* bytes, std::size_t length) {
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char in_buffer[4];
  for (std::size_t i = 0; i < length; ++i) in_buffer[i] = static_cast<char>(bytes[i]);
  char32_t out_buffer[2] = {0, 0};
  char* in = in_buffer;
  std::size_t in_left = length;
  char* out = reinterpret_cast<char*>(out_buffer);
  std::size_t out_left = sizeof out_buffer;
  if (iconv(converter, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1) || in_left != 0 ||
      out_left != sizeof out_buffer - sizeof(char32_t)) {
    return no_code_point;
  }
  return out_buffer[0];
}

// The tables are built once from the system's GB18030 data (glibc iconv), the same
// mapping the standard's index was made from.
GbkTables build_tables() {
  GbkTables tables;
  tables.two_byte.assign(two_byte_pointers, no_code_point);
  tables.four_byte.assign(four_byte_bmp_pointers, no_code_point);
  iconv_t converter = iconv_open("UTF-32LE", "GB18030");
  if (converter == reinterpret_cast<iconv_t>(-1)) return tables;
  for (uint32_t pointer = 0; pointer < two_byte_pointers; ++pointer) {
    const uint32_t lead = pointer / 190 + 0x81;
    const uint32_t trail_offset = pointer % 190;
    const uint32_t trail = trail_offset + (trail_offset < 0x3F ? 0x40 : 0x41);
    if (trail == 0x7F) continue;
    const unsigned char bytes[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
    tables.two_byte[pointer] = convert_one(converter, bytes, 2);
  }
  // Where the editions part: glibc follows GB18030-2005, which moved six characters
  // to the supplementary planes, while the standard's index keeps their Private Use
  // code points; and 0xA3A0 is the ideographic space (as in the 2022 edition).
  constexpr std::pair<uint16_t, char32_t> index_differences[] = {
      {0xA3A0, 0x3000}, {0xFE51, 0xE816}, {0xFE52, 0xE817}, {0xFE53, 0xE818},
      {0xFE6C, 0xE831}, {0xFE76, 0xE83B}, {0xFE91, 0xE855},
  };
  for (const auto& [code, code_point] : index_differences) {
    const uint32_t trail = code & 0xFF;
    tables.two_byte[((code >> 8) - 0x81) * 190 + trail - (trail < 0x7F ? 0x40 : 0x41)] = code_point;
  }
  for (uint32_t pointer = 0; pointer < four_byte_bmp_pointers; ++pointer) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(pointer / 12600 + 0x81), static_cast<unsigned char>(pointer / 1260 % 10 + 0x30),
        static_cast<unsigned char>(pointer / 10 % 126 + 0x81), static_cast<unsigned char>(pointer % 10 + 0x30)};
    tables.four_byte[pointer] = convert_one(converter, bytes, 4);
    // The standard's ranges give every pointer of the BMP part a code point, running
    // on from the one before; glibc leaves out those it gives two-byte codes.
    if (tables.four_byte[pointer] == no_code_point && pointer > 0) {
      tables.four_byte[pointer] = tables.four_byte[pointer - 1] + 1;
    }
  }
  iconv_close(converter);
  return tables;
}

const GbkTables& tables() {
  static const GbkTables built = build_tables();
  return built;
}

constexpr char32_t replacement = 0xFFFD;

// index gb18030 ranges code point: the four-byte pointer's code point, 0 for none.
char32_t four_byte_code_point(uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return no_code_point;
  if (pointer >= 189000) return 0x10000 + pointer - 189000;
  if (pointer == 7457) return 0xE7C7;
  return tables().four_byte[pointer];
}

}  // namespace

std::string decode_gbk(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::string out;
  out.reserve(size + size / 2);
  // The decoder's state is the standard's first, second and third byte; a byte that
  // ends a sequence as an error and is ASCII is read again, as the standard's
  // "prepend to stream" does.
  std::size_t i = 0;
  while (i < size) {
    const unsigned char first = bytes[i];
    if (first < 0x80) {
      out += static_cast<char>(first);
      ++i;
      continue;
    }
    if (first == 0x80) {
      append_utf8(out, 0x20AC);
      ++i;
      continue;
    }
    if (first == 0xFF) {
      append_utf8(out, replacement);
      ++i;
      continue;
    }
    // first in 0x81..0xFE
    if (i + 1 >= size) {
      append_utf8(out, replacement);
      break;
    }
    const unsigned char second = bytes[i + 1];
    if (second >= 0x30 && second <= 0x39) {
      if (i + 2 >= size) {
        append_utf8(out, replacement);
        break;
      }
      const unsigned char third = bytes[i + 2];
      if (third < 0x81 || third > 0xFE) {
        // Error; the second and third bytes are read again.
        append_utf8(out, replacement);
        i += 1;
        continue;
      }
      if (i + 3 >= size) {
        append_utf8(out, replacement);
        break;
      }
      const unsigned char fourth = bytes[i + 3];
      if (fourth < 0x30 || fourth > 0x39) {
        // Error; the second, third and fourth bytes are read again.
        append_utf8(out, replacement);
        i += 1;
        continue;
      }
      const uint32_t pointer =
          ((first - 0x81) * (10 * 126 * 10)) + ((second - 0x30) * (10 * 126)) + ((third - 0x81) * 10) + fourth - 0x30;
      const char32_t c = four_byte_code_point(pointer);
      append_utf8(out, c == no_code_point ? replacement : c);
      i += 4;
      continue;
    }
    const uint32_t offset = second < 0x7F ? 0x40 : 0x41;
    char32_t c = no_code_point;
    if ((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFE)) {
      c = tables().two_byte[(first - 0x81) * 190 + (second - offset)];
    }
    if (c != no_code_point) {
      append_utf8(out, c);
      i += 2;
      continue;
    }
    append_utf8(out, replacement);
    // An ASCII second byte is read again; any other is consumed with the first.
    i += second < 0x80 ? 1 : 2;
  }
  return out;
}

}  // namespace tidemote::base
