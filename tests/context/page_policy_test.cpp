/*
 * Checks how a page is prepared for serving: script hashes and a per-page style nonce are added to
 * the base policy, and the same nonce is written into the HTML. The helpers recompute the hashes
 * from the dist files, supply predictable random bytes and pick single directives out of a policy.
 * The tests follow the order of use: find the asset, make a nonce, then pass both to
 * prepare_html_page().
 */
#include "context/page_policy.h"

#include <regex>

#include <gtest/gtest.h>
#include <sodium.h>

#include "context/app_context.h"
#include "context/asset_lookup.h"
#include "support/temp_folder.h"

namespace tidemote::context {
namespace {

// The pages as built from web/ and embedded.
const std::filesystem::path built_pages = TIDEMOTE_DIST_DIR;

std::string hash_source_of(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The length macro counts the terminating zero: 32 digest bytes give 44 characters plus one. The
  // std::string built below relies on that terminator.
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text) + "'";
}

// A repeatable source whose counter lives in the lambda and carries on between calls: the first 16
// bytes are 0 to 15, the next 16 are 16 to 31.
platform::RandomSource counting_random() {
  return [next = 0](std::span<unsigned char> out) mutable -> platform::Status {
    for (auto& byte : out) byte = static_cast<unsigned char>(next++);
    return {};
  };
}

std::string directive(const std::string& policy, const std::string& name) {
  // The name must stand at the start or after "; ", so it cannot match inside a value. Group 2
  // runs up to the next semicolon; a missing directive gives an empty string.
  const std::regex pattern("(^|; )" + name + " ([^;]*)");
  std::smatch match;
  if (!std::regex_search(policy, match, pattern)) return {};
  return match[2];
}

TEST(PagePolicy, HashSourcesAreSha256OfTheDistScripts) {
  const AppContext context = build_app_context();
  // The order is part of the check: app.js first, then settings.js. The policy test below expects
  // the same sequence.
  const std::vector<std::string> expected = {hash_source_of(testing::read_text(built_pages / "app.js")),
                                             hash_source_of(testing::read_text(built_pages / "settings.js"))};
  const std::vector<std::string> embedded(context.script_hash_sources.begin(), context.script_hash_sources.end());
  EXPECT_EQ(embedded, expected);
}

TEST(PagePolicy, ServedPagesCarryHashesAndTheirOwnNonce) {
  const AppContext context = build_app_context();
  // Created outside the loop so that the second page gets the next bytes, and so a different
  // nonce.
  const auto random = counting_random();
  for (const char* path : {"/index.html", "/settings.html"}) {
    SCOPED_TRACE(path);
    const auto page = find_asset(context.assets, path);
    ASSERT_TRUE(page.has_value());
    // Without this check, the later one that no placeholder remains would also pass for a page
    // that never had one.
    ASSERT_NE(page->find(style_nonce_placeholder), std::string::npos);
    const auto nonce = make_style_nonce(random);
    ASSERT_TRUE(nonce.has_value());
    const PreparedPage prepared =
        prepare_html_page(context.content_security_policy, context.script_hash_sources, *page, *nonce);

    // Both hashes appear on both pages, after the sources already in the base policy. Browsers
    // that support hashes ignore 'unsafe-inline' for scripts once one is listed.
    EXPECT_EQ(directive(prepared.content_security_policy, "script-src"),
              "'self' 'unsafe-inline' " + hash_source_of(testing::read_text(built_pages / "app.js")) + " " +
                  hash_source_of(testing::read_text(built_pages / "settings.js")));
    EXPECT_EQ(directive(prepared.content_security_policy, "style-src"),
              "'self' 'unsafe-inline' 'nonce-" + *nonce + "'");
    EXPECT_EQ(directive(prepared.content_security_policy, "default-src"), "'self'");
    EXPECT_EQ(directive(prepared.content_security_policy, "img-src"), "'self' data:");
    // The nonce in the header is the one in the page's style element.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(prepared.body, match, std::regex("<style nonce=\"([^\"]*)\"")));
    EXPECT_EQ(match[1], *nonce);
    EXPECT_EQ(prepared.body.find(style_nonce_placeholder), std::string::npos);
  }
}

TEST(PagePolicy, EachNonceIsFresh) {
  const auto random = counting_random();
  const auto first = make_style_nonce(random);
  const auto second = make_style_nonce(random);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->size(), 24u);  // Base64 of 16 bytes
  // Bytes 0 to 15 in Base64: 0, 1, 2 become "AAEC", and the single byte left after five groups of
  // three gives the "==" padding.
  EXPECT_EQ(*first, "AAECAwQFBgcICQoLDA0ODw==");
}

TEST(PagePolicy, RandomFailureIsAnError) {
  const platform::RandomSource failing = [](std::span<unsigned char>) -> platform::Status {
    return std::unexpected(std::string("no entropy"));
  };
  // The error text of the random source must come through unchanged, with no nonce made from an
  // unfilled buffer.
  const auto nonce = make_style_nonce(failing);
  ASSERT_FALSE(nonce.has_value());
  EXPECT_EQ(nonce.error(), "no entropy");
}

TEST(PagePolicy, MissingDirectivesAreAddedAndEveryPlaceholderReplaced) {
  // The empty entry is skipped and leaves no double space between its neighbours. As the base
  // policy has neither directive, script-src is appended first, then style-src.
  const std::string_view hashes[] = {"'sha256-A'", "", "'sha256-B'"};
  const PreparedPage prepared =
      prepare_html_page("default-src 'self'", hashes, "a __TIDEMOTE_STYLE_NONCE__ b __TIDEMOTE_STYLE_NONCE__", "N1");
  EXPECT_EQ(prepared.content_security_policy,
            "default-src 'self'; script-src 'sha256-A' 'sha256-B'; style-src 'nonce-N1'");
  EXPECT_EQ(prepared.body, "a N1 b N1");
}

}  // namespace
}  // namespace tidemote::context
