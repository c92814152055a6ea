#include "app/feature_wiring.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace tidemote::app {
namespace {

// A slot left empty is a feature that silently does nothing (a sync never asked
// for, a tray item that never greets). Slots of features still to come are listed
// here; the list shrinks to nothing as they land.
TEST(FeatureWiring, EverySlotIsFilledButThoseOfFeaturesStillToCome) {
  testing::AppFixture fixture;
  ASSERT_TRUE(fixture.start().has_value()) << fixture.errors.str();
  const std::vector<std::string_view> still_to_come = {
      "manual_greeting",     "start_usage_ping",      "start_greeting_scheduler",
      "start_account_check", "run_greeting_decision", "handle_session_expired",
  };
  EXPECT_EQ(empty_slots(*fixture.application, fixture.state()), still_to_come);
}

}  // namespace
}  // namespace tidemote::app
