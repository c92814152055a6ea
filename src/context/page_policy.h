#pragma once
// The content security policy of one served HTML page: the base policy with the
// script hash sources and a fresh style nonce, the nonce also written into the page.
#include <span>
#include <string>
#include <string_view>

#include "platform/os.h"

namespace tidemote::context {

// What the pages carry as the nonce attribute of their one inline style element.
inline constexpr std::string_view style_nonce_placeholder = "__TIDEMOTE_STYLE_NONCE__";

struct PreparedPage {
  std::string body;                     // the page with the placeholder replaced
  std::string content_security_policy;  // the header value
};

// Base64 of 16 random bytes.
platform::Result<std::string> make_style_nonce(const platform::RandomSource& random);

// Appends `script_hash_sources` to script-src and 'nonce-<nonce>' to style-src of
// `base_policy` (a directive that is missing is added) and writes `nonce` over
// every placeholder in `page`.
PreparedPage prepare_html_page(std::string_view base_policy, std::span<const std::string_view> script_hash_sources,
                               std::string page, std::string_view nonce);

}  // namespace tidemote::context
