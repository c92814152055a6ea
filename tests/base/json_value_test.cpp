/*
 * Checks the JSON parser and the value tree it builds. Accepted text is inspected through the
 * tree's accessors: number kinds, member order, decoded strings. Refused text is compared with
 * exact messages, including line and column. The last tests cover the nesting limit and the
 * conversion to and from nlohmann values.
 */
#include "base/json_value.h"

#include <gtest/gtest.h>

#include <string>

namespace tidemote::store {
namespace {

TEST(JsonValue, KeepsNumberKindsExactly) {
  struct Case {
    const char* text;
    base::JsonValue::Kind kind;
  };
  // The spelling decides the kind, not only the size: 200 is an integer, while 200.0 and 2e2 are
  // floating. One past the largest 64-bit unsigned value falls back to floating, and so does -0,
  // since an integer cannot hold a negative zero. 1e-400 is too small for a double yet is
  // accepted, unlike 1e999 further down.
  const Case cases[] = {
      {"200", base::JsonValue::Kind::unsigned_integer},
      {"18446744073709551615", base::JsonValue::Kind::unsigned_integer},
      {"18446744073709551616", base::JsonValue::Kind::floating},  // beyond 64 bits
      {"-1", base::JsonValue::Kind::negative_integer},
      {"-9223372036854775808", base::JsonValue::Kind::negative_integer},
      {"-0", base::JsonValue::Kind::floating},
      {"200.0", base::JsonValue::Kind::floating},
      {"2e2", base::JsonValue::Kind::floating},
      {"1e-400", base::JsonValue::Kind::floating},
  };
  for (const Case& c : cases) {
    auto value = base::parse_json(c.text);
    ASSERT_TRUE(value.has_value()) << c.text << ": " << value.error();
    EXPECT_EQ(value->kind(), c.kind) << c.text;
  }
  // Both ends of the integer ranges must come back without passing through a double, which would
  // lose their low digits.
  EXPECT_EQ(base::parse_json("-9223372036854775808")->as_negative(), INT64_MIN);
  EXPECT_EQ(base::parse_json("18446744073709551615")->as_unsigned(), UINT64_MAX);
}

TEST(JsonValue, KeepsMembersInOrderWithRepeatedKeys) {
  auto value = base::parse_json(R"({"b": 1, "a": [true, null], "b": "x"})");
  ASSERT_TRUE(value.has_value());
  // Repeated keys have to survive parsing, because the record readers report duplicates from this
  // list.
  const auto& members = value->as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "b");
  EXPECT_EQ(members[2].value.as_string(), "x");
  EXPECT_EQ(value->find("b")->as_unsigned(), 1u);  // the first one
  EXPECT_EQ(value->find("c"), nullptr);
}

TEST(JsonValue, DecodesEscapesIntoUtf8) {
  // The last two escapes are a surrogate pair that must be joined into one character: 0xD83D gives
  // 0x3D and 0xDC33 gives 0x33, so 0x10000 + 0x3D * 0x400 + 0x33 = 0x1F433, written as four UTF-8
  // bytes.
  auto value = base::parse_json(R"("a\"\\\/\b\f\n\r\t\u00e9\u6f6e\ud83d\udc33")");
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(value->as_string(), "a\"\\/\b\f\n\r\té潮🐳");
}

TEST(JsonValue, RefusesWhatIsNotStrictJson) {
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a byte order mark is not white space
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1\n\"b\":2}", "expected `,` or `}` at line 2 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"NaN", "expected value at line 1 column 1"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 8"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"\xC3\x28\"", "invalid UTF-8 in JSON text"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in JSON text"},  // an encoded surrogate
  };
  for (const Case& c : cases) {
    auto value = base::parse_json(c.text);
    ASSERT_FALSE(value.has_value()) << c.text;
    EXPECT_EQ(value.error(), c.error) << c.text;
  }
}

TEST(JsonValue, LimitsNesting) {
  // The limit itself is still accepted; one level more is refused.
  const std::size_t limit = base::json_depth_limit;
  EXPECT_TRUE(base::parse_json(std::string(limit, '[') + std::string(limit, ']')).has_value());
  auto too_deep = base::parse_json(std::string(limit + 1, '[') + std::string(limit + 1, ']'));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_NE(too_deep.error().find("recursion limit exceeded"), std::string::npos);
  // Hostile nesting far beyond the limit fails cleanly instead of exhausting the stack.
  EXPECT_FALSE(base::parse_json(std::string(1000000, '[')).has_value());
  EXPECT_FALSE(base::parse_json(std::string(500000, '{')).has_value());
  std::string objects;
  // A run of bare braces already fails at the second one, where a key is due. Giving each object a
  // key makes the next brace a value, so this text really does go deeper level by level.
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(base::parse_json(objects).has_value());
}

TEST(JsonValue, ConvertsToAndFromNlohmann) {
  auto value = base::parse_json(R"({"u":1,"n":-2,"f":1.5,"s":"潮","a":[null,false],"o":{}})");
  ASSERT_TRUE(value.has_value());
  const nlohmann::json converted = value->to_nlohmann();
  // The members come out sorted by key because nlohmann objects are ordered maps by default; the
  // source order is lost in this conversion.
  EXPECT_EQ(converted.dump(), R"({"a":[null,false],"f":1.5,"n":-2,"o":{},"s":"潮","u":1})");
  EXPECT_EQ(base::JsonValue::from_nlohmann(converted).to_nlohmann(), converted);
  // nlohmann stores a literal 5 as a signed integer, so the kind has to follow the sign of the
  // value and not the stored type.
  EXPECT_EQ(base::JsonValue::from_nlohmann(nlohmann::json(5)).kind(), base::JsonValue::Kind::unsigned_integer);
  EXPECT_EQ(base::JsonValue::from_nlohmann(nlohmann::json(-5)).kind(), base::JsonValue::Kind::negative_integer);
}

}  // namespace
}  // namespace tidemote::store
