/*
 * Finds an embedded file by path and unpacks it with Brotli, and derives a content type from a
 * path's extension. The two functions are independent: the type is worked out from the path alone,
 * whether or not such an asset exists.
 */
#include "context/asset_lookup.h"

#include <brotli/decode.h>

namespace tidemote::context {

std::optional<std::string> find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  for (const EmbeddedAsset& asset : assets) {
    if (asset.path != path) continue;
    std::string bytes(asset.size, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written. A longer
    // stream makes the decoder fail, but a shorter one succeeds, which is why the size is compared
    // as well.
    std::size_t decoded_size = bytes.size();
    const BrotliDecoderResult result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(),
                                                               &decoded_size, reinterpret_cast<uint8_t*>(bytes.data()));
    // A stream that decodes to another size than recorded is a broken build; serve nothing.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size) return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // The comparison is case-sensitive, so "PNG" falls through to the generic type.
  const std::string_view extension = path.substr(dot + 1);
  if (extension == "html" || extension == "htm") return "text/html; charset=utf-8";
  if (extension == "js" || extension == "mjs") return "text/javascript; charset=utf-8";
  if (extension == "css") return "text/css; charset=utf-8";
  if (extension == "json") return "application/json";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "png") return "image/png";
  if (extension == "ico") return "image/x-icon";
  return "application/octet-stream";
}

}  // namespace tidemote::context
