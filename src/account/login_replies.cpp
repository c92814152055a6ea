/*
 * Turns the relay's JSON replies into the login records, using static tables that pair a key with
 * a member and a reader. The public readers hand their table and a default-built record to
 * read_record, so an absent key leaves the member's default. Nested records go through nullable,
 * which puts the null case in front of their own reader.
 */
#include "account/login_replies.h"

#include <array>

namespace tidemote::account {
namespace {

using base::field;
using base::FieldReader;
using base::JsonValue;
using base::ReadError;

base::ReadResult<AccountInfo> read_account_info(const JsonValue& value) {
  // Built on the first call and shared by later ones from any thread, so it must hold nothing that
  // belongs to one call.
  static const std::array<FieldReader<AccountInfo>, 1> fields = {
      field("email", &AccountInfo::email, base::read_text),
  };
  return base::read_record<AccountInfo>(value, "struct AccountInfo", fields, AccountInfo{});
}

// A field that holds a record or null (none).
template <typename Record, typename T>
FieldReader<Record> nullable(std::string_view key, std::optional<T> Record::*member,
                             base::ReadResult<T> (*reader)(const JsonValue&)) {
  return FieldReader<Record>{
      key, false, [member, reader](const JsonValue& value, Record& record) -> std::expected<void, ReadError> {
        // Null never reaches the reader: {"account": null} gives no account and no error.
        if (value.is_null()) {
          record.*member = std::nullopt;
          return {};
        }
        // The member is assigned only after a successful read; a failed one passes its error up
        // and leaves the member as it was.
        auto read = reader(value);
        if (!read) return std::unexpected(std::move(read.error()));
        record.*member = std::move(*read);
        return {};
      },
      true};
}

}  // namespace

// A successful read does not mean usable ids: auth_request_link itself refuses a blank request_id
// or poll_token.
base::ReadResult<RequestLinkResponse> read_request_link_response(const JsonValue& value) {
  static const std::array<FieldReader<RequestLinkResponse>, 4> fields = {
      field("ok", &RequestLinkResponse::ok, base::read_bool),
      field("request_id", &RequestLinkResponse::request_id, base::read_text),
      field("poll_token", &RequestLinkResponse::poll_token, base::read_text),
      field("expires_in", &RequestLinkResponse::expires_in, base::read_u64),
  };
  return base::read_record<RequestLinkResponse>(value, "struct RequestLinkResponse", fields, RequestLinkResponse{});
}

// Nothing here ties the fields together: "confirmed" without a token still reads, and auth_poll
// refuses it.
base::ReadResult<PollResponse> read_poll_response(const JsonValue& value) {
  static const std::array<FieldReader<PollResponse>, 4> fields = {
      field("status", &PollResponse::status, base::read_text),
      field("session_token", &PollResponse::session_token, base::read_optional_text),
      nullable("account", &PollResponse::account, read_account_info),
      nullable("limits", &PollResponse::limits, relay::read_limits),
  };
  return base::read_record<PollResponse>(value, "struct PollResponse", fields, PollResponse{});
}

// The address may come at the top level, inside account, or both; choosing is left to the caller.
base::ReadResult<MeResponse> read_me_response(const JsonValue& value) {
  static const std::array<FieldReader<MeResponse>, 3> fields = {
      field("email", &MeResponse::email, base::read_text),
      nullable("account", &MeResponse::account, read_account_info),
      nullable("limits", &MeResponse::limits, relay::read_limits),
  };
  return base::read_record<MeResponse>(value, "struct MeResponse", fields, MeResponse{});
}

}  // namespace tidemote::account
