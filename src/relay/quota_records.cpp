/*
 * Converts the relay's quota and token counts between JSON and records. Each record has a table
 * pairing JSON keys with members and readers; the value readers hand it to base::read_record, and
 * the text readers parse first, then call the value readers. Writing is spelled out by hand, so a
 * new member needs both a table entry and a line in the matching writer.
 */
#include "relay/quota_records.h"

#include <array>

namespace tidemote::relay {
namespace {

using base::field;
using base::FieldReader;

const std::array<FieldReader<Limits>, 4> limits_fields = {
    field("daily_limit", &Limits::daily_limit, base::read_u32),
    field("daily_used", &Limits::daily_used, base::read_u32),
    field("remaining", &Limits::remaining, base::read_u32),
    field("reset_at", &Limits::reset_at, base::read_text),
};

// total_tokens is taken as sent, never computed from the other two counts.
const std::array<FieldReader<Usage>, 3> usage_fields = {
    field("prompt_tokens", &Usage::prompt_tokens, base::read_u32),
    field("completion_tokens", &Usage::completion_tokens, base::read_u32),
    field("total_tokens", &Usage::total_tokens, base::read_u32),
};

// A parse failure is returned as it is and the reader never runs; otherwise the result, good or
// bad, is the reader's own.
template <typename Record>
base::ReadResult<Record> read_from_text(std::string_view text,
                                        base::ReadResult<Record> (*reader)(const base::JsonValue&)) {
  auto value = base::parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return reader(*value);
}

}  // namespace

base::ReadResult<Limits> read_limits(const base::JsonValue& value) {
  return base::read_record<Limits>(value, "struct Limits", limits_fields, Limits{});
}

base::ReadResult<Limits> read_limits_json(std::string_view text) { return read_from_text<Limits>(text, read_limits); }

base::ReadResult<Usage> read_usage(const base::JsonValue& value) {
  return base::read_record<Usage>(value, "struct Usage", usage_fields, Usage{});
}

base::ReadResult<Usage> read_usage_json(std::string_view text) { return read_from_text<Usage>(text, read_usage); }

// ordered_json keeps insertion order, so these assignments fix the key order of the text. Zero
// counts and an empty reset_at are written too.
nlohmann::ordered_json limits_json(const Limits& limits) {
  nlohmann::ordered_json json;
  json["daily_limit"] = limits.daily_limit;
  json["daily_used"] = limits.daily_used;
  json["remaining"] = limits.remaining;
  json["reset_at"] = limits.reset_at;
  return json;
}

nlohmann::ordered_json usage_json(const Usage& usage) {
  nlohmann::ordered_json json;
  json["prompt_tokens"] = usage.prompt_tokens;
  json["completion_tokens"] = usage.completion_tokens;
  json["total_tokens"] = usage.total_tokens;
  return json;
}

std::string write_limits_json(const Limits& limits) {
  // reset_at comes from a parsed (valid UTF-8) reply, so the dump cannot fail.
  return limits_json(limits).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tidemote::relay
