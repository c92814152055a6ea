/*
 * Pins down how parsed JSON becomes typed values, and the exact error text when it does not fit.
 * Text goes through the parser first, then through a reader for one primitive kind or for a whole
 * record. Both halves are tables that compare the error word for word, so a change in wording
 * fails here. The record half uses a small struct whose field table serves objects by key and
 * arrays by position alike.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

#include "support/reading_case.h"

#include <functional>

namespace tidemote::store {
namespace {

// A parse failure is recorded with the offending text but does not stop the test; the caller then
// goes on with a default JSON value.
base::JsonValue parsed(const std::string& text) {
  auto value = base::parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(base::JsonValue());
}

template <typename T>
std::string error_of(base::ReadResult<T> (*reader)(const base::JsonValue&), const std::string& text) {
  // Success is turned into a fixed marker, so readers with different result types can share one
  // table of strings.
  auto read = reader(parsed(text));
  return read ? std::string("(accepted)") : read.error();
}

TEST(JsonRead, PrimitiveKindsAreStrict) {
  struct Case {
    std::function<std::string(const std::string&)> reader;
    std::string text;
    std::string error;
  };
  // Each lambda fixes the template argument of error_of through the reader it passes, which leaves
  // a plain string-to-string function for the table.
  const auto u32 = [](const std::string& text) { return error_of(base::read_u32, text); };
  const auto u64 = [](const std::string& text) { return error_of(base::read_u64, text); };
  const auto text = [](const std::string& text) { return error_of(base::read_text, text); };
  const auto optional_text = [](const std::string& text) { return error_of(base::read_optional_text, text); };
  const auto boolean = [](const std::string& text) { return error_of(base::read_bool, text); };
  const auto f64 = [](const std::string& text) { return error_of(base::read_f64, text); };
  const auto list = [](const std::string& text) { return error_of(base::read_text_list, text); };
  // Readers never convert between kinds: 200.0 is refused as a u32 although it is whole, and 1 is
  // no boolean. The exception is f64, which also takes integers such as -3. A number of the right
  // kind but out of range gives "invalid value", as 4294967296 does, one past the largest u32; a
  // wrong kind gives "invalid type".
  const Case cases[] = {
      {u32, "200", "(accepted)"},
      {u32, "4294967295", "(accepted)"},
      {u32, "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {u32, "200.5", "invalid type: floating point `200.5`, expected u32"},
      {u32, "200.0", "invalid type: floating point `200.0`, expected u32"},
      {u32, "-1", "invalid value: integer `-1`, expected u32"},
      {u32, "\"200\"", "invalid type: string \"200\", expected u32"},
      {u32, "null", "invalid type: null, expected u32"},
      {u32, "true", "invalid type: boolean `true`, expected u32"},
      {u32, "[]", "invalid type: sequence, expected u32"},
      {u32, "{}", "invalid type: map, expected u32"},
      {u64, "18446744073709551615", "(accepted)"},
      {u64, "-5", "invalid value: integer `-5`, expected u64"},
      {text, "\"\"", "(accepted)"},
      {text, "null", "invalid type: null, expected a string"},
      {text, "5", "invalid type: integer `5`, expected a string"},
      {optional_text, "null", "(accepted)"},
      {optional_text, "false", "invalid type: boolean `false`, expected a string"},
      {boolean, "false", "(accepted)"},
      {boolean, "1", "invalid type: integer `1`, expected a boolean"},
      {boolean, "\"true\"", "invalid type: string \"true\", expected a boolean"},
      {f64, "-3", "(accepted)"},
      {f64, "1e3", "(accepted)"},
      {f64, "\"1\"", "invalid type: string \"1\", expected f64"},
      {list, "[\"a\"]", "(accepted)"},
      {list, "\"a\"", "invalid type: string \"a\", expected a sequence"},
      {list, "[\"a\", 2]", "invalid type: integer `2`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.reader(c.text), c.error) << c.text;
  // The table above compares only error texts, so the values that come out of accepted input are
  // checked here.
  EXPECT_EQ(base::read_f64(parsed("-3")).value(), -3.0);
  EXPECT_EQ(base::read_optional_text(parsed("null")).value(), std::nullopt);
  // The string is parsed first and then escaped again for the message, so a quote or line feed
  // inside it cannot break up the error text.
  EXPECT_EQ(base::invalid_type(parsed("\"a\\\"b\\n\""), "x"), "invalid type: string \"a\\\"b\\n\", expected x");
}

struct Pair {
  std::string name;
  // A default other than zero lets the record test tell a missing count from one that was read as
  // 0.
  uint32_t count = 7;
  std::optional<std::string> note;
};

base::ReadResult<Pair> read_pair(const base::JsonValue& value) {
  // The order of this list is the order of elements when the record comes as an array. Only the
  // name is required, so moving or inserting an entry changes what a positional record means.
  static const std::vector<base::FieldReader<Pair>> fields = {
      base::field("name", &Pair::name, base::read_text, true),
      field("count", &Pair::count, base::read_u32),
      field("note", &Pair::note, base::read_optional_text),
  };
  // The last argument supplies the values of fields that the input leaves out, which is where the
  // 7 comes from.
  return base::read_record<Pair>(value, "struct Pair", fields, Pair{});
}

TEST(JsonRead, RecordsByKeyOrByPosition) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
    std::string name;
    uint32_t count;
  };
  // Fields are read as they are met, so a count of -1 is reported before its repetition is
  // noticed. An unknown key may repeat, a known one may not. Arrays may stop early once the
  // required name is there, but four elements for three fields are an error.
  const Case cases[] = {
      {R"({"name":"a","count":3})", "", "a", 3},
      {R"({"count":3,"name":"a","extra":{"deep":[1,2,{"x":null}]},"extra":1})", "", "a", 3},  // unknown keys skipped
      {R"({"name":"a"})", "", "a", 7},
      {R"({"Name":"a"})", "missing field `name`", "", 0},  // keys match exactly
      {R"({"count":3})", "missing field `name`", "", 0},
      {R"({"name":"a","name":"b"})", "duplicate field `name`", "", 0},
      {R"({"name":"a","count":-1,"count":2})", "invalid value: integer `-1`, expected u32", "", 0},
      {R"(["a"])", "", "a", 7},
      {R"(["a",9,null])", "", "a", 9},
      {R"([])", "invalid length 0, expected struct Pair with 3 elements", "", 0},
      {R"(["a",9,null,4])", "invalid length 4, expected fewer elements in array", "", 0},
      {R"([5])", "invalid type: integer `5`, expected a string", "", 0},
      {R"("a")", "invalid type: string \"a\", expected struct Pair", "", 0},
      {R"(null)", "invalid type: null, expected struct Pair", "", 0},
  };
  for (const Case& c : cases) {
    auto read = read_pair(parsed(c.text));
    testing::expect_reading(read, c.text, c.error, [&](const auto& value) {
      EXPECT_EQ(value.name, c.name) << c.text;
      EXPECT_EQ(value.count, c.count) << c.text;
    });
  }
}

}  // namespace
}  // namespace tidemote::store
