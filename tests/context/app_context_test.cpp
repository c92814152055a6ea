/*
 * Builds the application context and compares it with the values the program is expected to ship:
 * package data, the two windows, and the base content security policy. Each test calls
 * build_app_context() for itself, so no state passes between them. Expected values are written out
 * as literals, apart from the relay origin, which comes from the base constants. A deliberate
 * change to the configuration therefore has to be repeated here.
 */
#include "context/app_context.h"

#include <gtest/gtest.h>

#include "base/product.h"

namespace tidemote::context {
namespace {

TEST(AppContext, PackageData) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.package.product_name, "tidemote");
  EXPECT_EQ(context.package.version, "0.2.0");
  EXPECT_EQ(context.package.identifier, "com.norvale.tidemote");
  EXPECT_EQ(context.package.bundle_icons, (std::vector<std::string>{"icons/icon.ico", "icons/icon.png"}));
  EXPECT_FALSE(context.icon_png.empty());
  // An assertion rather than an expectation, because it must end the test before icon_png[1] is
  // read from a vector that is too short.
  ASSERT_GE(context.icon_png.size(), 8u);
  EXPECT_EQ(context.icon_png[1], 'P');  // PNG signature
}

TEST(AppContext, WindowsAsConfigured) {
  const AppContext context = build_app_context();
  // Stops here unless there are exactly two windows, since the code below indexes 0 and 1. The
  // order matters as well: "main" comes first, "settings" second.
  ASSERT_EQ(context.windows.size(), 2u);

  const platform::WindowConfig& pet = context.windows[0];
  EXPECT_EQ(pet.label, "main");
  EXPECT_EQ(pet.page, "index.html");
  EXPECT_EQ(pet.title, "潮粒");
  EXPECT_EQ(pet.width, 216);
  EXPECT_EQ(pet.height, 216);
  EXPECT_EQ(pet.x, 1200);
  EXPECT_EQ(pet.y, 700);
  EXPECT_EQ(pet.min_width, 120);
  EXPECT_EQ(pet.min_height, 120);
  EXPECT_EQ(pet.max_width, 400);
  EXPECT_EQ(pet.max_height, 560);
  EXPECT_FALSE(pet.resizable);
  EXPECT_TRUE(pet.visible);
  EXPECT_TRUE(pet.transparent);
  EXPECT_FALSE(pet.decorations);
  EXPECT_TRUE(pet.always_on_top);
  EXPECT_TRUE(pet.skip_taskbar);
  EXPECT_FALSE(pet.shadow);
  EXPECT_TRUE(pet.focus);

  const platform::WindowConfig& settings = context.windows[1];
  EXPECT_EQ(settings.label, "settings");
  EXPECT_EQ(settings.page, "settings.html");
  EXPECT_EQ(settings.title, "潮粒 · 设置");
  EXPECT_EQ(settings.width, 400);
  EXPECT_EQ(settings.height, 600);
  // Position and maximum size are optional. The settings window leaves them unset, which is
  // distinct from a zero, while the main window above gives all four.
  EXPECT_FALSE(settings.x.has_value());
  EXPECT_FALSE(settings.y.has_value());
  EXPECT_EQ(settings.min_width, 360);
  EXPECT_EQ(settings.min_height, 480);
  EXPECT_FALSE(settings.max_width.has_value());
  EXPECT_FALSE(settings.max_height.has_value());
  EXPECT_TRUE(settings.resizable);
  EXPECT_FALSE(settings.visible);
  EXPECT_FALSE(settings.transparent);
  EXPECT_TRUE(settings.decorations);
  EXPECT_FALSE(settings.always_on_top);
  EXPECT_FALSE(settings.skip_taskbar);
  EXPECT_TRUE(settings.shadow);
  EXPECT_TRUE(settings.focus);
}

TEST(AppContext, BasePolicyDirectivesInOrder) {
  const AppContext context = build_app_context();
  // Compares the whole string, so directive order, spacing and the missing final semicolon all
  // count. The origin is wrapped in std::string so that + can join it to the literals on either
  // side.
  EXPECT_EQ(context.content_security_policy,
            "default-src 'self'; "
            "connect-src 'self' " +
                std::string(base::default_relay_origin) +
                " http://127.0.0.1:8765; "
                "img-src 'self' data:; "
                "style-src 'self' 'unsafe-inline'; "
                "script-src 'self' 'unsafe-inline'");
  // The relay origin is the scheme and host of the default relay base URL.
  EXPECT_TRUE(base::default_relay_base_url.starts_with(base::default_relay_origin));
}

}  // namespace
}  // namespace tidemote::context
