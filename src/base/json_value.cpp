/*
 * Builds JSON values, converts them to and from nlohmann::json, and parses JSON text. parse_json
 * checks the text's UTF-8 first and then runs a Parser, whose methods share one read position:
 * each starts at the first byte of its construct and on success leaves the position just after it.
 * Containers call back into parse_value for their contents, with a depth count that bounds the
 * recursion. The first error ends the parse and comes back as text, with line and column for
 * syntax errors. Integers are kept apart from floating-point numbers, and as unsigned or negative.
 */
#include "base/json_value.h"

#include <charconv>
#include <limits>

#include "base/unicode_text.h"

namespace tidemote::base {

JsonValue JsonValue::boolean(bool value) {
  JsonValue out;
  out.data_ = value;
  return out;
}

// The type of the assigned value is what tells the number kinds apart, so the parameter must stay
// exactly uint64_t.
JsonValue JsonValue::unsigned_integer(uint64_t value) {
  JsonValue out;
  out.data_ = value;
  return out;
}

// Zero and positive values are stored as uint64_t, just as unsigned_integer does, so 5 has one
// representation whichever factory made it. The int64_t form is thus left to values below zero.
JsonValue JsonValue::negative_integer(int64_t value) {
  JsonValue out;
  if (value >= 0) {
    out.data_ = static_cast<uint64_t>(value);
  } else {
    out.data_ = value;
  }
  return out;
}

JsonValue JsonValue::floating(double value) {
  JsonValue out;
  out.data_ = value;
  return out;
}

JsonValue JsonValue::string(std::string value) {
  JsonValue out;
  out.data_ = std::move(value);
  return out;
}

JsonValue JsonValue::array(Array elements) {
  JsonValue out;
  out.data_ = std::move(elements);
  return out;
}

JsonValue JsonValue::object(Object members) {
  JsonValue out;
  out.data_ = std::move(members);
  return out;
}

// A linear search that returns the first match when a key occurs twice. Null means either no such
// key or not an object. The pointer refers into this value, so it must not be used after the value
// is changed or destroyed.
const JsonValue* JsonValue::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const JsonMember& member : as_object()) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

bool operator==(const JsonValue& left, const JsonValue& right) { return left.data_ == right.data_; }

// Copies the whole tree, recursing once per nesting level.
nlohmann::json JsonValue::to_nlohmann() const {
  switch (kind()) {
    case Kind::null:
      return nullptr;
    case Kind::boolean:
      return as_bool();
    case Kind::unsigned_integer:
      return as_unsigned();
    case Kind::negative_integer:
      return as_negative();
    case Kind::floating:
      return as_floating();
    case Kind::string:
      return as_string();
    case Kind::array: {
      // Started explicitly as an array, because a default nlohmann::json is null and an empty list
      // would come out as null.
      nlohmann::json out = nlohmann::json::array();
      for (const JsonValue& element : as_array()) out.push_back(element.to_nlohmann());
      return out;
    }
    case Kind::object: {
      nlohmann::json out = nlohmann::json::object();
      // emplace leaves an existing key alone, so of duplicate keys the first wins, in agreement
      // with find. Member order is not carried over: nlohmann::json sorts its keys by default.
      for (const JsonMember& member : as_object()) out.emplace(member.key, member.value.to_nlohmann());
      return out;
    }
  }
  return nullptr;
}

JsonValue JsonValue::from_nlohmann(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::boolean:
      return boolean(value.get<bool>());
    case Type::number_unsigned:
      return unsigned_integer(value.get<uint64_t>());
    // nlohmann::json also uses this type for signed values that are not negative, such as one made
    // from the int 5; the factory stores those as unsigned.
    case Type::number_integer:
      return negative_integer(value.get<int64_t>());
    case Type::number_float:
      return floating(value.get<double>());
    case Type::string:
      return string(value.get<std::string>());
    case Type::array: {
      Array elements;
      elements.reserve(value.size());
      for (const auto& element : value) elements.push_back(from_nlohmann(element));
      return array(std::move(elements));
    }
    case Type::object: {
      Object members;
      members.reserve(value.size());
      for (const auto& [key, member] : value.items()) members.push_back({key, from_nlohmann(member)});
      return object(std::move(members));
    }
    // Binary and discarded values have no counterpart here and become null, like null itself.
    case Type::null:
    case Type::binary:
    case Type::discarded:
      break;
  }
  return JsonValue();
}

namespace {

// A recursive-descent reader over validated UTF-8; recursion is bounded by the
// depth limit.
class Parser {
 public:
  // Keeps only a view, so the text must outlive the parser. The position is not reset, so one
  // Parser serves one document.
  explicit Parser(std::string_view text) : text_(text) {}

  // Accepts exactly one value with optional white space around it. Empty text fails in parse_value
  // as an EOF, and `1 2` fails at the 2 as trailing characters.
  std::expected<JsonValue, std::string> parse_document() {
    skip_white_space();
    auto value = parse_value(0);
    if (!value) return value;
    skip_white_space();
    if (at_ < text_.size()) return fail_here("trailing characters");
    return value;
  }

 private:
  using Result = std::expected<JsonValue, std::string>;

  bool at_end() const { return at_ >= text_.size(); }
  // Does no bounds check; callers rule out at_end() first.
  char peek() const { return text_[at_]; }

  void skip_white_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }

  // "{what} at line L column C", the column counting the bytes of the line up to
  // and including the offending one.
  std::unexpected<std::string> fail_at(std::string_view what, std::size_t position) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < position && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    // The min handles errors at the end of the text, where there is no offending byte: `[1` fails
    // at offset 2 and reports column 2, the last byte.
    const std::size_t column = std::min(position + 1, text_.size()) - line_start;
    return std::unexpected(std::string(what) + " at line " + std::to_string(line) + " column " +
                           std::to_string(column));
  }
  std::unexpected<std::string> fail_here(std::string_view what) const { return fail_at(what, at_); }

  // Picks the reader from the first byte alone; white space must already be skipped. `depth` is
  // the number of containers around this value, so a container starting here is one deeper.
  Result parse_value(std::size_t depth) {
    if (at_end()) return fail_here("EOF while parsing a value");
    switch (peek()) {
      case 'n':
        return parse_literal("null", JsonValue());
      case 't':
        return parse_literal("true", JsonValue::boolean(true));
      case 'f':
        return parse_literal("false", JsonValue::boolean(false));
      case '"': {
        auto text = parse_string();
        if (!text) return std::unexpected(std::move(text.error()));
        return JsonValue::string(std::move(*text));
      }
      case '[':
        return parse_array(depth + 1);
      case '{':
        return parse_object(depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number();
        return fail_here("expected value");
    }
  }

  // Compares byte by byte, so that `nul` is an EOF and `nux` fails at the x. What follows the word
  // is left to the caller: `nullx` at top level fails as trailing characters.
  Result parse_literal(std::string_view word, JsonValue value) {
    for (char expected : word) {
      if (at_end()) return fail_here("EOF while parsing a value");
      if (peek() != expected) return fail_here("expected ident");
      ++at_;
    }
    return value;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // First walks the number by JSON's grammar, noting whether it is an integer, and only then
  // converts the bytes walked over. Forms such as `1.`, `.5` or `+1` are thereby refused whatever
  // the conversion would accept.
  Result parse_number() {
    const std::size_t start = at_;
    const bool negative = peek() == '-';
    if (negative) ++at_;
    if (at_end()) return fail_here("EOF while parsing a value");
    if (!is_digit(peek())) return fail_here("invalid number");
    // A leading zero must stand alone: `0` and `0.5` pass, `01` does not.
    if (peek() == '0') {
      ++at_;
      if (!at_end() && is_digit(peek())) return fail_here("invalid number");
    } else {
      while (!at_end() && is_digit(peek())) ++at_;
    }
    bool is_integer = true;
    // Remembered for the range error below, where it separates numbers too small from numbers too
    // large.
    bool negative_exponent = false;
    if (!at_end() && peek() == '.') {
      is_integer = false;
      ++at_;
      if (at_end()) return fail_here("EOF while parsing a value");
      if (!is_digit(peek())) return fail_here("invalid number");
      while (!at_end() && is_digit(peek())) ++at_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_integer = false;
      ++at_;
      if (!at_end() && (peek() == '+' || peek() == '-')) {
        negative_exponent = peek() == '-';
        ++at_;
      }
      if (at_end()) return fail_here("EOF while parsing a value");
      if (!is_digit(peek())) return fail_here("invalid number");
      while (!at_end() && is_digit(peek())) ++at_;
    }
    const std::string_view digits = text_.substr(start, at_ - start);
    if (is_integer) {
      const std::string_view magnitude_text = negative ? digits.substr(1) : digits;
      uint64_t magnitude = 0;
      const auto [end, error] =
          std::from_chars(magnitude_text.data(), magnitude_text.data() + magnitude_text.size(), magnitude);
      // An integer too large for uint64_t fails here and falls through to the double conversion:
      // 18446744073709551615 stays an integer, 18446744073709551616 becomes a floating value.
      if (error == std::errc() && end == magnitude_text.data() + magnitude_text.size()) {
        if (!negative) return JsonValue::unsigned_integer(magnitude);
        // 9223372036854775808, one more than int64_t can hold as a positive number, yet a valid
        // magnitude for a negative one.
        constexpr uint64_t most_negative = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
        // "-0" has no negative integer; like other readers we keep it as -0.0.
        if (magnitude != 0 && magnitude <= most_negative) {
          // The lowest int64_t is named directly because its magnitude does not fit int64_t, so it
          // cannot be cast first and negated after.
          return JsonValue::negative_integer(magnitude == most_negative ? std::numeric_limits<int64_t>::min()
                                                                        : -static_cast<int64_t>(magnitude));
        }
      }
      // Beyond 64 bits (or -0): a floating-point number.
    }
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars gives this same error for overflow and underflow and leaves `value` untouched.
    // The exponent's sign decides: `1e400` is refused, while `1e-400` becomes 0.0 and `-1e-400`
    // becomes -0.0.
    if (error == std::errc::result_out_of_range) {
      if (!negative_exponent) return fail_at("number out of range", start);
      value = negative ? -0.0 : 0.0;
    } else if (error != std::errc() || end != digits.data() + digits.size()) {
      return fail_at("invalid number", start);
    }
    return JsonValue::floating(value);
  }

  std::expected<uint32_t, std::string> parse_hex4() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail_here("EOF while parsing a string");
      const char c = peek();
      uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return fail_here("invalid escape");
      }
      value = value * 16 + digit;
      ++at_;
    }
    return value;
  }

  // Expects a code point up to 0x10FFFF that is no surrogate, which parse_string ensures. Each
  // continuation byte carries six bits: 0x20AC becomes E2 82 AC.
  static void append_utf8(std::string& out, uint32_t code_point) {
    if (code_point < 0x80) {
      out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
      out += static_cast<char>(0xC0 | (code_point >> 6));
      out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
      out += static_cast<char>(0xE0 | (code_point >> 12));
      out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code_point >> 18));
      out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
  }

  // Serves both string values and object keys. Unescaped bytes are copied as they are, multi-byte
  // characters included, which keeps the result valid UTF-8 because parse_json has checked the
  // input.
  std::expected<std::string, std::string> parse_string() {
    ++at_;  // the opening quote
    std::string out;
    while (true) {
      if (at_end()) return fail_here("EOF while parsing a string");
      const char c = peek();
      if (c == '"') {
        ++at_;
        return out;
      }
      // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
      // as control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out += c;
        ++at_;
        continue;
      }
      ++at_;
      if (at_end()) return fail_here("EOF while parsing a string");
      const char escape = peek();
      ++at_;
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto unit = parse_hex4();
          if (!unit) return std::unexpected(std::move(unit.error()));
          uint32_t code_point = *unit;
          // A low surrogate is valid only right after a high one, and that pair is consumed
          // together below, so one met here stands alone.
          if (code_point >= 0xDC00 && code_point <= 0xDFFF) return fail_here("lone trailing surrogate in hex escape");
          if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            // Near the end of the text substr returns fewer than two bytes, which simply fails the
            // comparison.
            if (text_.substr(at_, 2) != "\\u") return fail_here("lone leading surrogate in hex escape");
            at_ += 2;
            auto low = parse_hex4();
            if (!low) return std::unexpected(std::move(low.error()));
            if (*low < 0xDC00 || *low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(out, code_point);
          break;
        }
        default:
          // The position has already moved past the escape letter, so one is taken off to point at
          // it.
          return fail_at("invalid escape", at_ - 1);
      }
    }
  }

  Result parse_array(std::size_t depth) {
    // The outermost container has depth 1, so json_depth_limit levels are accepted and the next is
    // refused. Checking before the bracket is consumed makes the error point at it and stops the
    // recursion before it goes deeper.
    if (depth > json_depth_limit) return fail_here("recursion limit exceeded");
    ++at_;  // '['
    JsonValue::Array elements;
    skip_white_space();
    if (at_end()) return fail_here("EOF while parsing a list");
    if (peek() == ']') {
      ++at_;
      return JsonValue::array(std::move(elements));
    }
    while (true) {
      // The depth is passed on unchanged, since parse_value adds one only when the element is
      // itself a container.
      auto element = parse_value(depth);
      if (!element) return element;
      elements.push_back(std::move(*element));
      skip_white_space();
      if (at_end()) return fail_here("EOF while parsing a list");
      if (peek() == ']') {
        ++at_;
        return JsonValue::array(std::move(elements));
      }
      if (peek() != ',') return fail_here("expected `,` or `]`");
      ++at_;
      skip_white_space();
      if (at_end()) return fail_here("EOF while parsing a list");
      // Caught here because parse_value would report the bracket only as `expected value`.
      if (peek() == ']') return fail_here("trailing comma");
    }
  }

  Result parse_object(std::size_t depth) {
    if (depth > json_depth_limit) return fail_here("recursion limit exceeded");
    ++at_;  // '{'
    JsonValue::Object members;
    skip_white_space();
    if (at_end()) return fail_here("EOF while parsing an object");
    if (peek() == '}') {
      ++at_;
      return JsonValue::object(std::move(members));
    }
    while (true) {
      // peek() is within bounds on each round: the end was ruled out before the loop and again
      // after the comma.
      if (peek() != '"') return fail_here("key must be a string");
      auto key = parse_string();
      if (!key) return std::unexpected(std::move(key.error()));
      skip_white_space();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() != ':') return fail_here("expected `:`");
      ++at_;
      skip_white_space();
      // A text that ends after the colon is left to parse_value, which reports `EOF while parsing
      // a value`.
      auto value = parse_value(depth);
      if (!value) return value;
      // Members are kept in text order and duplicate keys are not refused here; read_record_fields
      // rejects them for known fields, while find takes the first.
      members.push_back({std::move(*key), std::move(*value)});
      skip_white_space();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() == '}') {
        ++at_;
        return JsonValue::object(std::move(members));
      }
      if (peek() != ',') return fail_here("expected `,` or `}`");
      ++at_;
      skip_white_space();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() == '}') return fail_here("trailing comma");
    }
  }

  std::string_view text_;
  // Offset of the next unread byte. It moves forward only, past bytes already seen to exist, so it
  // does not exceed the text's size.
  std::size_t at_ = 0;
};

}  // namespace

std::expected<JsonValue, std::string> parse_json(std::string_view text) {
  // Must come before parsing: in valid UTF-8 the bytes of a multi-byte character are all 0x80 or
  // above, so the parser can look for quotes, backslashes and brackets byte by byte. This error
  // carries no position.
  if (!base::is_valid_utf8(text)) return std::unexpected(std::string("invalid UTF-8 in JSON text"));
  return Parser(text).parse_document();
}

}  // namespace tidemote::base
