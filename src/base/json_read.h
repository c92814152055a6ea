#pragma once
// Reading records and command arguments out of a JsonValue with one set of rules:
// keys match exactly, unknown keys are skipped, a record's key given twice is
// "duplicate field `k`", a missing required key "missing field `k`", and a record
// may also come as an array of its values in field order. Number kinds are
// strict. Error texts follow the usual serde wording, for example
// "invalid type: floating point `200.5`, expected u32".
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.h"

namespace tidemote::base {

using ReadError = std::string;
template <typename T>
using ReadResult = std::expected<T, ReadError>;

// How a value shows up in error texts: "integer `-1`", "string \"200\"", "map"...
std::string describe_unexpected(const JsonValue& value);
// "invalid type: {unexpected}, expected {expected}".
ReadError invalid_type(const JsonValue& value, std::string_view expected);
// "invalid value: {unexpected}, expected {expected}".
ReadError invalid_value(const JsonValue& value, std::string_view expected);
// "invalid length {length}, expected {expected}".
ReadError invalid_length(std::size_t length, std::string_view expected);

// Primitive readers, for record fields and command arguments alike.
ReadResult<std::string> read_text(const JsonValue& value);
// null means none.
ReadResult<std::optional<std::string>> read_optional_text(const JsonValue& value);
ReadResult<uint32_t> read_u32(const JsonValue& value);
ReadResult<uint64_t> read_u64(const JsonValue& value);
ReadResult<bool> read_bool(const JsonValue& value);
// Any JSON number.
ReadResult<double> read_f64(const JsonValue& value);
ReadResult<std::vector<std::string>> read_text_list(const JsonValue& value);

// One field of a record: its key, whether it must be present, and how its value
// lands in the record.
template <typename Record>
struct FieldReader {
  std::string_view key;
  bool required = false;
  std::function<std::expected<void, ReadError>(const JsonValue&, Record&)> read;
  // False for a key that the object form knows but the array form does not.
  bool in_array_form = true;
};

// A field table entry that stores a primitive reading into a member.
template <typename Record, typename T>
FieldReader<Record> field(std::string_view key, T Record::*member, ReadResult<T> (*reader)(const JsonValue&),
                          bool required = false) {
  return FieldReader<Record>{
      key, required, [member, reader](const JsonValue& value, Record& record) -> std::expected<void, ReadError> {
        auto read = reader(value);
        if (!read) return std::unexpected(std::move(read.error()));
        record.*member = std::move(*read);
        return {};
      }};
}

namespace detail {
// Reads an object or array form into flags of seen fields; the record is filled
// through the field readers. `record_name` is like "struct Settings".
std::expected<void, ReadError> read_record_fields(
    const JsonValue& value, std::string_view record_name, std::size_t field_count,
    const std::function<std::string_view(std::size_t)>& key_of, const std::function<bool(std::size_t)>& required_of,
    const std::function<bool(std::size_t)>& in_array_form_of,
    const std::function<std::expected<void, ReadError>(std::size_t, const JsonValue&)>& read_field);
}  // namespace detail

// Reads `value` into a copy of `start` (which carries the defaults of optional
// fields). An object or an array form; anything else is a type error naming
// `record_name`.
template <typename Record>
ReadResult<Record> read_record(const JsonValue& value, std::string_view record_name,
                               std::span<const FieldReader<Record>> fields, Record start) {
  auto done = detail::read_record_fields(
      value, record_name, fields.size(), [&](std::size_t i) { return fields[i].key; },
      [&](std::size_t i) { return fields[i].required; }, [&](std::size_t i) { return fields[i].in_array_form; },
      [&](std::size_t i, const JsonValue& field_value) { return fields[i].read(field_value, start); });
  if (!done) return std::unexpected(std::move(done.error()));
  return start;
}

// A list whose elements are read one by one.
template <typename T>
ReadResult<std::vector<T>> read_list(const JsonValue& value,
                                     const std::function<ReadResult<T>(const JsonValue&)>& element) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.as_array().size());
  for (const JsonValue& item : value.as_array()) {
    auto read = element(item);
    if (!read) return std::unexpected(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

}  // namespace tidemote::base
