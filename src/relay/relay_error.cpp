/*
 * Builds a RelayError from the status and body of a relay reply. A body that reads as a Wrapper
 * supplies the code, message, retry delay and quota; otherwise the code is chosen from the status,
 * so an unreadable body still yields an error to report.
 */
#include "relay/relay_error.h"

#include <array>

namespace tidemote::relay {
namespace {

using base::FieldReader;
using base::JsonValue;
using base::ReadResult;

struct Wrapper {
  RelayErrorBody error;
  std::optional<Limits> limits;
};

// A JSON null is a successful read of an empty optional, while a value read_u64 rejects stays an
// error.
ReadResult<std::optional<uint64_t>> read_optional_u64(const JsonValue& value) {
  if (value.is_null()) return std::optional<uint64_t>();
  auto number = base::read_u64(value);
  if (!number) return std::unexpected(std::move(number.error()));
  return std::optional<uint64_t>(*number);
}

ReadResult<std::optional<Limits>> read_optional_limits(const JsonValue& value) {
  if (value.is_null()) return std::optional<Limits>();
  auto limits = read_limits(value);
  if (!limits) return std::unexpected(std::move(limits.error()));
  return std::optional<Limits>(std::move(*limits));
}

const std::array<FieldReader<RelayErrorBody>, 3> error_body_fields = {
    base::field("code", &RelayErrorBody::code, base::read_text, true),
    base::field("message", &RelayErrorBody::message, base::read_text),
    base::field("retry_after_seconds", &RelayErrorBody::retry_after_seconds, read_optional_u64),
};

ReadResult<RelayErrorBody> read_relay_error_body(const JsonValue& value) {
  return base::read_record<RelayErrorBody>(value, "struct RelayErrorBody", error_body_fields, RelayErrorBody{});
}

const std::array<FieldReader<Wrapper>, 2> wrapper_fields = {
    base::field("error", &Wrapper::error, read_relay_error_body, true),
    base::field("limits", &Wrapper::limits, read_optional_limits),
};

ReadResult<Wrapper> read_wrapper(const JsonValue& value) {
  return base::read_record<Wrapper>(value, "struct Wrapper", wrapper_fields, Wrapper{});
}

}  // namespace

ReadResult<RelayErrorBody> read_relay_error_body_json(std::string_view text) {
  auto value = base::parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_relay_error_body(*value);
}

// The status stays empty here, whereas parse_relay_error always sets it.
RelayError make_offline_error(std::string message) {
  return RelayError{"offline", std::move(message), std::nullopt, std::nullopt, std::nullopt};
}

RelayError parse_relay_error(uint16_t status, std::string_view body) {
  const auto value = base::parse_json(body);
  // Text that is not JSON and JSON that does not fit Wrapper both end as a failed result, so one
  // fallback serves both.
  const ReadResult<Wrapper> wrapper =
      value ? read_wrapper(*value) : ReadResult<Wrapper>(std::unexpected(value.error()));
  if (!wrapper) {
    // An unreadable 429 body gives rate_limited, for example, and an unreadable 503 gives
    // relay_error.
    const std::string code = status == 401 ? "auth_required" : status == 429 ? "rate_limited" : "relay_error";
    return RelayError{code, "中继返回 HTTP " + std::to_string(status) + "， body 无法解析", std::nullopt, status,
                      std::nullopt};
  }
  std::optional<Limits> limits = wrapper->limits;
  // Limits beside the error object win. Dereferencing value is valid because wrapper succeeds only
  // after a successful parse.
  if (!limits) {
    // Some replies put the quota inside the error object.
    if (const JsonValue* error = value->find("error"); error != nullptr) {
      if (const JsonValue* inner = error->find("limits"); inner != nullptr) {
        // An inner quota that cannot be read is dropped, so the error itself still gets through.
        if (auto read = read_limits(*inner)) limits = std::move(*read);
      }
    }
  }
  // A code the relay sent is kept even on a 401; only an empty one is replaced, and only for that
  // status.
  std::string code = status == 401 && wrapper->error.code.empty() ? "auth_required" : wrapper->error.code;
  return RelayError{std::move(code), wrapper->error.message, wrapper->error.retry_after_seconds, status,
                    std::move(limits)};
}

}  // namespace tidemote::relay
