/*
 * Turns parsed JSON values into plain C++ values, or into an error text that shows the offending
 * value and what was expected. The primitive readers decide by the value's kind and do not convert
 * between texts, booleans and numbers. The record walker knows fields only by index: it matches
 * object keys or array positions to indices and hands the values to a callback that stores them.
 * The first error ends a reading and is passed up unchanged, so the order of the checks decides
 * which error the caller sees.
 */
#include "base/json_read.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace tidemote::base {
namespace {

// The shortest text that reads back as the same number, always with a decimal
// point so that 200.0 does not look like the integer 200.
std::string float_text(double value) {
  // Fixed notation writes large and tiny doubles out in full: the largest takes 309 digits and the
  // smallest over 320 decimals, so 400 characters hold either one with its sign. 200.0 leaves
  // to_chars as `200` and gets its `.0` below.
  char buffer[400];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text = error == std::errc() ? std::string(buffer, end) : std::to_string(value);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// A text as it shows in messages: quoted, with quotes, backslashes and control
// characters escaped.
std::string quoted_for_message(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string describe_unexpected(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::null:
      return "null";
    case JsonValue::Kind::boolean:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::unsigned_integer:
      return "integer `" + std::to_string(value.as_unsigned()) + "`";
    case JsonValue::Kind::negative_integer:
      return "integer `" + std::to_string(value.as_negative()) + "`";
    case JsonValue::Kind::floating:
      return "floating point `" + float_text(value.as_floating()) + "`";
    case JsonValue::Kind::string:
      return "string " + quoted_for_message(value.as_string());
    case JsonValue::Kind::array:
      return "sequence";
    case JsonValue::Kind::object:
      return "map";
  }
  return "value";
}

ReadError invalid_type(const JsonValue& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

// For a value of an acceptable kind that is out of range, such as -1 for a u32; invalid_type is
// for the wrong kind.
ReadError invalid_value(const JsonValue& value, std::string_view expected) {
  return "invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

ReadError invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

ReadResult<std::string> read_text(const JsonValue& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.as_string();
}

// Only a null that is present arrives here; for an absent key the record walker does not call the
// reader, and the field keeps its starting value.
ReadResult<std::optional<std::string>> read_optional_text(const JsonValue& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_text(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

namespace {

// For u32, 4294967295 is read, 4294967296 and -1 are an invalid value, and 200.0 is an invalid
// type although it is whole. `name` appears only in the error text.
template <typename Unsigned>
ReadResult<Unsigned> read_unsigned(const JsonValue& value, std::string_view name) {
  switch (value.kind()) {
    case JsonValue::Kind::unsigned_integer:
      // Compared before the cast, which would silently wrap 4294967296 to 0 for a u32.
      if (value.as_unsigned() > std::numeric_limits<Unsigned>::max()) {
        return std::unexpected(invalid_value(value, name));
      }
      return static_cast<Unsigned>(value.as_unsigned());
    case JsonValue::Kind::negative_integer:
      return std::unexpected(invalid_value(value, name));
    default:
      return std::unexpected(invalid_type(value, name));
  }
}

}  // namespace

ReadResult<uint32_t> read_u32(const JsonValue& value) { return read_unsigned<uint32_t>(value, "u32"); }

ReadResult<uint64_t> read_u64(const JsonValue& value) { return read_unsigned<uint64_t>(value, "u64"); }

ReadResult<bool> read_bool(const JsonValue& value) {
  if (value.kind() != JsonValue::Kind::boolean) return std::unexpected(invalid_type(value, "a boolean"));
  return value.as_bool();
}

ReadResult<double> read_f64(const JsonValue& value) {
  switch (value.kind()) {
    // Integers beyond 2^53 may be rounded here, since a double cannot hold all of them exactly.
    case JsonValue::Kind::unsigned_integer:
      return static_cast<double>(value.as_unsigned());
    case JsonValue::Kind::negative_integer:
      return static_cast<double>(value.as_negative());
    case JsonValue::Kind::floating:
      return value.as_floating();
    default:
      return std::unexpected(invalid_type(value, "f64"));
  }
}

ReadResult<std::vector<std::string>> read_text_list(const JsonValue& value) {
  // The element type is spelled out because it cannot be deduced from a plain function passed as
  // std::function. The first element that is not a string fails the whole list.
  return read_list<std::string>(value, read_text);
}

namespace detail {

// Fields are stored as they are met, so on an error the callback may already have filled some of
// them; read_record then returns the error and drops its partly filled copy.
std::expected<void, ReadError> read_record_fields(
    const JsonValue& value, std::string_view record_name, std::size_t field_count,
    const std::function<std::string_view(std::size_t)>& key_of, const std::function<bool(std::size_t)>& required_of,
    const std::function<bool(std::size_t)>& in_array_form_of,
    const std::function<std::expected<void, ReadError>(std::size_t, const JsonValue&)>& read_field) {
  if (value.is_object()) {
    std::vector<bool> seen(field_count, false);
    for (const JsonMember& member : value.as_object()) {
      std::size_t index = 0;
      while (index < field_count && key_of(index) != member.key) ++index;
      if (index == field_count) continue;  // unknown key: skipped with its value
      // Checked before the value is read, so a second value cannot overwrite the first.
      if (seen[index]) return std::unexpected("duplicate field `" + member.key + "`");
      seen[index] = true;
      auto read = read_field(index, member.value);
      if (!read) return read;
    }
    // Runs after all members are read: a bad value is therefore reported ahead of a missing key,
    // and among missing keys the first in field order is named.
    for (std::size_t index = 0; index < field_count; ++index) {
      if (!seen[index] && required_of(index))
        return std::unexpected("missing field `" + std::string(key_of(index)) + "`");
    }
    return {};
  }
  if (value.is_array()) {
    // Maps array positions to field indices. If the second of three fields is not in the array
    // form, this holds {0, 2}, and the array's second element goes to field 2.
    std::vector<std::size_t> positions;
    for (std::size_t index = 0; index < field_count; ++index) {
      if (in_array_form_of(index)) positions.push_back(index);
    }
    const JsonValue::Array& elements = value.as_array();
    for (std::size_t i = 0; i < positions.size(); ++i) {
      if (i >= elements.size()) {
        // With two required fields and the array [1], the loop stops at i = 1 and reports `invalid
        // length 1`, with 2 as the expected number of elements.
        if (required_of(positions[i])) {
          return std::unexpected(
              invalid_length(i, std::string(record_name) + " with " + std::to_string(positions.size()) + " elements"));
        }
        continue;  // a missing trailing optional value keeps its default
      }
      auto read = read_field(positions[i], elements[i]);
      if (!read) return read;
    }
    // Surplus elements are refused only after the known positions were read, so a wrong value
    // among those is reported first.
    if (elements.size() > positions.size()) {
      return std::unexpected(invalid_length(elements.size(), "fewer elements in array"));
    }
    return {};
  }
  return std::unexpected(invalid_type(value, record_name));
}

}  // namespace detail
}  // namespace tidemote::base
