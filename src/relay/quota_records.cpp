#include "relay/quota_records.h"

#include <array>

namespace tidemote::relay {
namespace {

using store::field;
using store::FieldReader;

const std::array<FieldReader<Limits>, 4> limits_fields = {
    field("daily_limit", &Limits::daily_limit, store::read_u32),
    field("daily_used", &Limits::daily_used, store::read_u32),
    field("remaining", &Limits::remaining, store::read_u32),
    field("reset_at", &Limits::reset_at, store::read_text),
};

const std::array<FieldReader<Usage>, 3> usage_fields = {
    field("prompt_tokens", &Usage::prompt_tokens, store::read_u32),
    field("completion_tokens", &Usage::completion_tokens, store::read_u32),
    field("total_tokens", &Usage::total_tokens, store::read_u32),
};

template <typename Record>
store::ReadResult<Record> read_from_text(std::string_view text, store::ReadResult<Record> (*reader)(const store::JsonValue&)) {
  auto value = store::parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return reader(*value);
}

}  // namespace

store::ReadResult<Limits> read_limits(const store::JsonValue& value) {
  return store::read_record<Limits>(value, "struct Limits", limits_fields, Limits{});
}

store::ReadResult<Limits> read_limits_json(std::string_view text) { return read_from_text<Limits>(text, read_limits); }

store::ReadResult<Usage> read_usage(const store::JsonValue& value) {
  return store::read_record<Usage>(value, "struct Usage", usage_fields, Usage{});
}

store::ReadResult<Usage> read_usage_json(std::string_view text) { return read_from_text<Usage>(text, read_usage); }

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
