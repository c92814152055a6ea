/*
 * Produces the nonce, the header value and the body that belong to one HTML response. The caller
 * first draws a nonce, then hands it to the page builder, which puts the same text into the policy
 * and into the page, because a browser applies the inline style only when the two agree. The
 * policy is taken apart into directives, extended and joined again.
 */
#include "context/page_policy.h"

#include <array>
#include <vector>

#include <sodium.h>

namespace tidemote::context {

platform::Result<std::string> make_style_nonce(const platform::RandomSource& random) {
  std::array<unsigned char, 16> bytes{};
  if (auto status = random(bytes); !status) return std::unexpected(status.error());
  // The libsodium length includes the closing zero: 16 bytes give 24 characters, so the buffer
  // holds 25.
  char text[sodium_base64_ENCODED_LEN(16, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  return std::string(text);
}

namespace {

std::vector<std::string> split_directives(std::string_view policy) {
  std::vector<std::string> directives;
  std::size_t start = 0;
  // With `<=`, a policy ending in ";" gets one more round on an empty rest, which is dropped.
  while (start <= policy.size()) {
    const auto end = policy.find(';', start);
    std::string_view part = policy.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) directives.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return directives;
}

void append_sources(std::vector<std::string>& directives, std::string_view name, const std::string& sources) {
  // A directive name without sources would forbid everything it governs, so nothing is added.
  if (sources.empty()) return;
  for (std::string& directive : directives) {
    // The character after the name must be a space or the end, otherwise "script-src" would also
    // match "script-src-elem".
    const bool named =
        directive.starts_with(name) && (directive.size() == name.size() || directive[name.size()] == ' ');
    if (named) {
      directive += " " + sources;
      return;
    }
  }
  directives.push_back(std::string(name) + " " + sources);
}

}  // namespace

PreparedPage prepare_html_page(std::string_view base_policy, std::span<const std::string_view> script_hash_sources,
                               std::string page, std::string_view nonce) {
  std::vector<std::string> directives = split_directives(base_policy);
  std::string hashes;
  for (std::string_view hash : script_hash_sources) {
    if (hash.empty()) continue;
    if (!hashes.empty()) hashes += ' ';
    hashes += hash;
  }
  append_sources(directives, "script-src", hashes);
  append_sources(directives, "style-src", "'nonce-" + std::string(nonce) + "'");

  PreparedPage prepared;
  for (const std::string& directive : directives) {
    if (!prepared.content_security_policy.empty()) prepared.content_security_policy += "; ";
    prepared.content_security_policy += directive;
  }
  // The search resumes behind the inserted nonce, so inserted text is not searched again.
  for (auto at = page.find(style_nonce_placeholder); at != std::string::npos;
       at = page.find(style_nonce_placeholder, at + nonce.size())) {
    page.replace(at, style_nonce_placeholder.size(), nonce);
  }
  prepared.body = std::move(page);
  return prepared;
}

}  // namespace tidemote::context
