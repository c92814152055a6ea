#pragma once
// Finding an embedded page by its served path and unpacking it.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "context/embedded_assets.h"

namespace tidemote::context {

// The decompressed bytes of the asset at `path` (such as "/index.html"), or nothing
// when the path is not in the table or its stored stream does not unpack to the
// recorded size.
std::optional<std::string> find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// The MIME type for a served path by its extension ("text/html; charset=utf-8", ...).
std::string content_type_for(std::string_view path);

}  // namespace tidemote::context
