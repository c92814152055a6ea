#pragma once
// Turning a console command's raw output into text for the pages.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace tidemote::workspace {

// At most this many bytes of each output text reach the pages, then the notice.
inline constexpr std::size_t output_text_limit = 262144;
inline constexpr std::string_view output_cut_notice = "\n…（输出过长，已截断）";

// Valid UTF-8 as it is; else by the byte-order mark UTF-8, UTF-16LE or UTF-16BE
// (the mark dropped); else GBK. Malformed input becomes U+FFFD; never fails.
// `capture_cut`: the bytes are the start of a longer output, so a character split
// at their end is dropped rather than spoiling the UTF-8 test.
std::string decode_command_output(std::string_view bytes, bool capture_cut = false);

// UTF-8 with each maximal ill-formed subpart replaced by one U+FFFD, as browsers do.
std::string decode_utf8_lossy(std::string_view bytes);

// The text cut at the last character boundary at or below `output_text_limit`, with
// the notice; second is whether it was cut.
std::pair<std::string, bool> truncate_command_output(std::string text);

}  // namespace tidemote::workspace
