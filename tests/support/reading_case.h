#pragma once
// One row of a reading table: the error text when one is expected, else a value
// that `check` inspects.
#include <gtest/gtest.h>

#include <expected>
#include <string>

namespace tidemote::testing {

template <typename T, typename Check>
void expect_reading(const std::expected<T, std::string>& read, const std::string& text, const std::string& error,
                    Check check) {
  if (error.empty()) {
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error();
    check(*read);
  } else {
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error(), error) << text;
  }
}

}  // namespace tidemote::testing
