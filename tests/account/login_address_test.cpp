// The address rules of a login request and the time zone named from the offset.
#include "account/login_address.h"

#include <gtest/gtest.h>

#include <string>

namespace tidemote::account {
namespace {

TEST(LoginAddress, FollowsTheAddressRules) {
  const std::string local_part_of_251(251, 'a');
  const struct {
    std::string address;
    bool accepted;
  } cases[] = {
      {"whale@example.com", true},
      {"a@b.c", true},                               // the shortest: a three-byte domain
      {local_part_of_251 + "@b.c", false},           // 255 bytes
      {local_part_of_251.substr(1) + "@b.c", true},  // 254 bytes
      {"a@bc", false},                               // two-byte domain
      {"a@b.", false},
      {"a@.bc", false},
      {"a@bcd", false},  // no dot in the domain
      {"@b.co", false},
      {"a@@b.co", false},
      {"a@b@c.co", false},
      {"a b@c.co", false},
      {"a\tb@c.co", false},
      {"a\u3000b@c.co", false},  // full-width space
      {"", false},
  };
  for (const auto& example : cases) {
    EXPECT_EQ(is_login_email(example.address), example.accepted) << example.address;
  }
}

TEST(LoginAddress, NamesTheZoneOfKnownOffsetsOnly) {
  EXPECT_EQ(time_zone_for_offset(28800), "Asia/Shanghai");
  EXPECT_EQ(time_zone_for_offset(19800), "Asia/Kolkata");
  EXPECT_EQ(time_zone_for_offset(25200), "Asia/Bangkok");
  EXPECT_EQ(time_zone_for_offset(32400), "Asia/Tokyo");
  EXPECT_EQ(time_zone_for_offset(36000), "Australia/Sydney");
  EXPECT_EQ(time_zone_for_offset(20700), "");  // UTC+05:45
  EXPECT_EQ(time_zone_for_offset(0), "");
}

}  // namespace
}  // namespace tidemote::account
