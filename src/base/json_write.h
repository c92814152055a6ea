#pragma once
// The one way files and results are written: files pretty-printed with two-space
// indentation, `"key": value` entries and no newline after the last brace;
// results and relay bodies compact. Records are built as ordered_json in field
// order; generic objects as json, whose keys come out in ascending byte order.
// Non-ASCII text is written as it is; only '"', '\' and control characters are
// escaped. Invalid UTF-8 in a text is an error, never silently mangled.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace tidemote::base {

std::expected<std::string, std::string> write_pretty(const nlohmann::ordered_json& value);
std::expected<std::string, std::string> write_pretty(const nlohmann::json& value);
std::expected<std::string, std::string> write_compact(const nlohmann::ordered_json& value);
std::expected<std::string, std::string> write_compact(const nlohmann::json& value);

}  // namespace tidemote::base
