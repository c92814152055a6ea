#pragma once
// The web pages stored inside the program (filled in by the build's asset embedder).
#include <cstddef>
#include <span>
#include <string_view>

namespace tidemote::context {

struct EmbeddedAsset {
  std::string_view path;                      // served path, such as "/index.html"
  std::span<const unsigned char> compressed;  // Brotli stream
  std::size_t size;                           // decompressed size
};

std::span<const EmbeddedAsset> embedded_assets();
// "'sha256-…'" for every embedded script file, computed from the embedded bytes.
std::span<const std::string_view> embedded_script_hash_sources();
// The window and tray icon (PNG).
std::span<const unsigned char> embedded_icon_png();

}  // namespace tidemote::context
