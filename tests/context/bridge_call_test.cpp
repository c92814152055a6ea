/*
 * Checks the parsing of page messages of the form token, line break, name, line break, arguments.
 * read_bridge_call() yields a name and the raw argument text when the leading token equals the
 * expected one, and an empty result otherwise. The arguments are not checked as JSON at this
 * stage.
 */
#include "context/bridge_call.h"

#include <gtest/gtest.h>

namespace tidemote::context {
namespace {

constexpr std::string_view token = "a1b2c3";

TEST(BridgeCall, ReadsNameAndArgsAfterThisRunsToken) {
  struct Case {
    std::string_view message;
    std::string_view name;
    std::string_view args;
  };
  // The last row shows that both parts may be empty as long as the two line breaks are there.
  const Case cases[] = {
      {"a1b2c3\nget_settings\n{}", "get_settings", "{}"},
      {"a1b2c3\nsend_chat\n{\"text\":\"a\\nb\"}", "send_chat", "{\"text\":\"a\\nb\"}"},
      // Only the first two line breaks separate: args keep theirs.
      {"a1b2c3\nplugin:window|title\n{\n}", "plugin:window|title", "{\n}"},
      {"a1b2c3\n\n", "", ""},
  };
  for (const auto& row : cases) {
    const auto call = read_bridge_call(row.message, token);
    ASSERT_TRUE(call.has_value()) << row.message;
    EXPECT_EQ(call->name, row.name) << row.message;
    EXPECT_EQ(call->args_json, row.args) << row.message;
  }
}

TEST(BridgeCall, RefusesAnotherTokenOrAnotherForm) {
  // The first four lack a line break or the token; the others carry a token that is shorter,
  // longer, prefixed or empty.
  for (const std::string_view message : {
           "", "a1b2c3", "a1b2c3\n", "a1b2c3\nget_settings", "a1b2c\nget_settings\n{}",
           "a1b2c34\nget_settings\n{}", "xa1b2c3\nget_settings\n{}", "\nget_settings\n{}",
       }) {
    EXPECT_FALSE(read_bridge_call(message, token).has_value()) << '"' << message << '"';
  }
  // Here the text before the first line break is empty and equals the empty expected token, yet
  // the call is still refused. An unset token must not match a message without one.
  EXPECT_FALSE(read_bridge_call("\nget_settings\n{}", "").has_value());
}

}  // namespace
}  // namespace tidemote::context
