/*
 * Fills in the window settings, package data and content policy, and gathers them with the
 * embedded resources into one context value. The window functions take no input and build a fresh
 * value on each call, so a window can be described again later with the same settings.
 */
#include "context/app_context.h"

#include "base/product.h"

namespace tidemote::context {

platform::WindowConfig pet_window_config() {
  platform::WindowConfig window;
  window.label = "main";
  window.page = "index.html";
  window.title = "潮粒";
  window.width = 216;
  window.height = 216;
  window.x = 1200;
  window.y = 700;
  window.min_width = 120;
  window.min_height = 120;
  // The starting size of 216 by 216 lies inside these bounds, 120 to 400 wide and 120 to 560 high.
  window.max_width = 400;
  window.max_height = 560;
  window.resizable = false;
  window.visible = true;
  window.transparent = true;
  window.decorations = false;
  window.always_on_top = true;
  window.skip_taskbar = true;
  window.shadow = false;
  window.focus = true;
  return window;
}

platform::WindowConfig settings_window_config() {
  platform::WindowConfig window;
  window.label = "settings";
  window.page = "settings.html";
  window.title = "潮粒 · 设置";
  window.width = 400;
  window.height = 600;
  window.min_width = 360;
  window.min_height = 480;
  window.resizable = true;
  // Starts hidden, unlike the pet window.
  window.visible = false;
  window.transparent = false;
  window.decorations = true;
  window.always_on_top = false;
  window.skip_taskbar = false;
  window.shadow = true;
  window.focus = true;
  return window;
}

namespace {

std::string base_policy() {
  // Sources are separated by spaces. Pages can connect only to their own origin and these two
  // relay addresses; a relay at another address is out of reach for page scripts.
  const std::string connect_sources =
      "'self' " + std::string(base::default_relay_origin) + " " + std::string(base::mock_relay_base_url);
  // Browsers ignore 'unsafe-inline' in script-src once a hash or nonce source is added there, so
  // inline scripts then need a matching one.
  return "default-src 'self'; connect-src " + connect_sources +
         "; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'";
}

}  // namespace

AppContext build_app_context() {
  AppContext context;
  context.package.product_name = std::string(base::product_name);
  context.package.version = std::string(base::product_version);
  context.package.identifier = std::string(base::app_identifier);
  context.package.bundle_icons = {"icons/icon.ico", "icons/icon.png"};
  context.windows = {pet_window_config(), settings_window_config()};
  context.content_security_policy = base_policy();
  // This and the two lines below store spans, which own nothing: the embedded data must outlive
  // the context.
  context.assets = embedded_assets();
  context.script_hash_sources = embedded_script_hash_sources();
  context.icon_png = embedded_icon_png();
  return context;
}

}  // namespace tidemote::context
