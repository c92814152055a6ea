#include "app/feature_wiring.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace tidemote::app {
namespace {

// A slot left empty is a feature that silently does nothing (a sync never asked
// for, a tray item that never greets): the shipped program fills every one.
TEST(FeatureWiring, EverySlotIsFilled) {
  testing::AppFixture fixture;
  ASSERT_TRUE(fixture.start().has_value()) << fixture.errors.str();
  EXPECT_EQ(empty_slots(*fixture.application, fixture.state()), std::vector<std::string_view>{});
}

}  // namespace
}  // namespace tidemote::app
