#pragma once
// A parsed JSON tree that keeps what a plain JSON library forgets: object members
// in their order with repeated keys, and the exact kind of every number (200 is an
// unsigned integer, -1 a negative integer, 200.0 a floating-point number). The
// record readers need both to refuse repeated keys and loose number kinds.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tidemote::base {

struct JsonMember;

class JsonValue {
 public:
  enum class Kind : uint8_t { null, boolean, unsigned_integer, negative_integer, floating, string, array, object };
  using Array = std::vector<JsonValue>;
  using Object = std::vector<JsonMember>;

  JsonValue() = default;  // null
  static JsonValue boolean(bool value);
  static JsonValue unsigned_integer(uint64_t value);
  // Only for values below zero; zero and above are unsigned.
  static JsonValue negative_integer(int64_t value);
  static JsonValue floating(double value);
  static JsonValue string(std::string value);
  static JsonValue array(Array elements);
  static JsonValue object(Object members);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }
  bool is_number() const {
    return kind() == Kind::unsigned_integer || kind() == Kind::negative_integer || kind() == Kind::floating;
  }

  // Each accessor requires the matching kind.
  bool as_bool() const { return std::get<bool>(data_); }
  uint64_t as_unsigned() const { return std::get<uint64_t>(data_); }
  int64_t as_negative() const { return std::get<int64_t>(data_); }
  double as_floating() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The first member named `key` of an object; nullptr when absent or not an object.
  const JsonValue* find(std::string_view key) const;

  // To nlohmann's tree: a repeated key keeps its first value.
  nlohmann::json to_nlohmann() const;
  static JsonValue from_nlohmann(const nlohmann::json& value);

  friend bool operator==(const JsonValue&, const JsonValue&);

 private:
  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object> data_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

// Nesting deeper than this is refused: hostile input must not exhaust the stack.
inline constexpr std::size_t json_depth_limit = 128;

// Strict JSON text (RFC 8259): white space around the one value, nothing else.
// The text must be UTF-8 and a leading byte order mark is not white space, so it
// is an error like any other stray character. Escaped surrogates must pair up.
// Errors read like "expected value at line 1 column 1".
std::expected<JsonValue, std::string> parse_json(std::string_view text);

}  // namespace tidemote::base
