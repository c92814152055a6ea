#pragma once
// The fixed, built-in description of the program that the shell is started with:
// package data, the two windows, the base content security policy, the embedded
// pages and the icon. Built once before the event loop starts; never changes.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/embedded_assets.h"
#include "platform/shell.h"

namespace tidemote::context {

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> bundle_icons;  // used by packaging only
};

struct AppContext {
  PackageInfo package;
  std::vector<platform::WindowConfig> windows;  // created by the shell at start, in this order
  // The policy every page runs under, before the per-page hash and nonce sources.
  std::string content_security_policy;
  std::span<const EmbeddedAsset> assets;
  // Hash sources of every embedded script file; added to script-src of every page.
  std::span<const std::string_view> script_hash_sources;
  std::span<const unsigned char> icon_png;
};

AppContext build_app_context();

// The two window definitions on their own (the settings window is also rebuilt from them).
platform::WindowConfig pet_window_config();
platform::WindowConfig settings_window_config();

}  // namespace tidemote::context
