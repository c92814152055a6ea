/*
 * Checks the two steps that make a command's raw bytes presentable: decoding them to UTF-8 and
 * cutting long text with a notice. Decoding takes valid UTF-8 as it is, then goes by a leading
 * byte order mark, and otherwise reads the bytes as GBK with its four-byte forms.
 */
#include <gtest/gtest.h>

#include <string>

#include "workspace/command_output_text.h"

namespace tidemote::workspace {
namespace {

TEST(CommandOutputText, DecodesByTheRulesInOrder) {
  // Input bytes on the left, expected UTF-8 on the right. Literals are split where a following
  // letter would be read as part of a hex escape, and inputs with a zero byte give their length.
  // In UTF-16, FF FE 3D D8 33 DC holds the units D83D and DC33, which join to U+1F433.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"hi\n", "hi\n"},
      {"", ""},
      // Valid UTF-8 keeps a mark.
      {"\xEF\xBB\xBF鲸", "\xEF\xBB\xBF鲸"},
      // A mark before malformed UTF-8: dropped, the bad byte replaced.
      {"\xEF\xBB\xBF"
       "a\xFF"
       "b",
       "a\uFFFDb"},
      {"\xEF\xBB\xBF"
       "\xE9\xB2",
       "\uFFFD"},
      {std::string("\xFF\xFE\x60\x4F\x7D\x59", 6), "你好"},
      {std::string("\xFE\xFF\x4F\x60\x59\x7D", 6), "你好"},
      {std::string("\xFF\xFE\x3D\xD8\x33\xDC", 6), "\U0001F433"},
      {std::string("\xFF\xFE\x3D\xD8"
                   "A\x00",
                   6),
       "\uFFFDA"},
      {std::string("\xFF\xFE"
                   "A\x00"
                   "B",
                   5),
       "A\uFFFD"},
      // A lone lead and an odd last byte: one error, as a lead at the very end.
      {std::string("\xFF\xFE\x3D\xD8"
                   "B",
                   5),
       "\uFFFD"},
      {std::string("\xFE\xFF\xD8\x3D", 4), "\uFFFD"},
      {std::string("\xFE\xFF"
                   "\x00"
                   "A\xD8\x3D\xDC",
                   7),
       "A\uFFFD"},
      // GBK, as the console writes it.
      {"\xC4\xE3\xBA\xC3", "你好"},
      {"\x80", "€"},
      {"\xFF", "\uFFFD"},
      {"\x81", "\uFFFD"},
      {"\xA1 ", "\uFFFD "},
      {"\xC4\xFF", "\uFFFD"},
      {"\x81\x30\x81\x30", "\u0080"},
      {"\x81\x30"
       "A",
       "\uFFFD0A"},
      {"\x84\x31\xA4\x39", "\uFFFF"},
      {"\x90\x30\x81\x30", "\U00010000"},
      {"\xE3\x32\x9A\x35", "\U0010FFFF"},
      {"\xE3\x32\x9A\x36", "\uFFFD"},
      {"\x84\x31\xA5\x30", "\uFFFD"},
  };
  for (const auto& [bytes, text] : cases) {
    std::string shown;
    // Printed as decimal numbers, since the input need not be printable text.
    for (unsigned char byte : bytes) shown += std::to_string(byte) + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(decode_command_output(bytes), text);
  }
}

TEST(CommandOutputText, ACapturedStartSplitInsideACharacterStaysUtf8) {
  const std::string whale = "鲸鲸";
  // Four bytes are one whole character and the first byte of the next; the flag allows that
  // unfinished end to be dropped.
  EXPECT_EQ(decode_command_output(whale.substr(0, 4), true), "鲸");
  // Taken whole, the split character makes the bytes GBK.
  EXPECT_NE(decode_command_output(whale.substr(0, 4), false), "鲸");
}

TEST(CommandOutputText, CutsAtTheLimitOnlyWhenLonger) {
  auto [exact, exact_cut] = truncate_command_output(std::string(262144, 'x'));
  EXPECT_FALSE(exact_cut);
  EXPECT_EQ(exact.size(), 262144u);

  // 262,143 + 3 bytes is 2 over the limit, and the last character straddles it, so the cut moves
  // back to 262,143. The notice's 34 bytes come on top of the limit.
  auto [over, over_cut] = truncate_command_output(std::string(262143, 'x') + "鲸");
  EXPECT_TRUE(over_cut);
  EXPECT_EQ(over, std::string(262143, 'x') + "\n…（输出过长，已截断）");
  EXPECT_EQ(std::string(output_cut_notice).size(), 34u);
}

}  // namespace
}  // namespace tidemote::workspace
