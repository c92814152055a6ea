/*
 * Checks how a request path becomes the bytes of an embedded page and a content type. The lookup
 * tests compare find_asset() with the files in the dist folder, then try paths and data that must
 * yield an empty result. The content type test needs no asset, because the type is derived from
 * the path text alone.
 */
#include "context/asset_lookup.h"

#include <gtest/gtest.h>

#include "context/app_context.h"
#include "support/temp_folder.h"

#ifndef TIDEMOTE_DIST_DIR
#error "tests need TIDEMOTE_DIST_DIR"
#endif

namespace tidemote::context {
namespace {

// The pages as built from web/ and embedded.
const std::filesystem::path dist = TIDEMOTE_DIST_DIR;

TEST(AssetLookup, ServesTheFourPagesAsInDist) {
  const AppContext context = build_app_context();
  for (const char* name : {"index.html", "app.js", "settings.html", "settings.js"}) {
    SCOPED_TRACE(name);
    // Asset keys start with a slash while the dist file names do not, so "app.js" is looked up as
    // "/app.js".
    const auto bytes = find_asset(context.assets, std::string("/") + name);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, testing::read_text(dist / name));
  }
  // With the four names found above, a count of four shows that nothing else was embedded.
  EXPECT_EQ(context.assets.size(), 4u);
}

TEST(AssetLookup, UnknownPathsGiveNothing) {
  const AppContext context = build_app_context();
  // Matching is exact: no case folding, no default page for "/", no resolving of "..", and no
  // stripping of a query or trailing slash. "/app.js?x=1" fails although "/app.js" exists.
  for (const char* path : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/../dist/index.html", "/index.html/",
                           "/icon.png", "/app.js?x=1", "//index.html"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(find_asset(context.assets, path).has_value());
  }
}

TEST(AssetLookup, BrokenStreamGivesNothing) {
  static const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
  // The path matches the entry, so the empty result comes from the unreadable data and not from a
  // failed lookup.
  const EmbeddedAsset broken[] = {{"/index.html", garbage, 100}};
  EXPECT_FALSE(find_asset(broken, "/index.html").has_value());
}

TEST(ContentType, ByExtension) {
  // The extension is sought in the last path segment: the dot in "/folder.d/file" belongs to a
  // folder, so the type falls back to application/octet-stream, as it does for an unknown
  // extension such as ".bin".
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/settings.html", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},
      {"/icon.png", "image/png"},
      {"/data.json", "application/json"},
      {"/no-extension", "application/octet-stream"},
      {"/folder.d/file", "application/octet-stream"},
      {"/archive.bin", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace tidemote::context
