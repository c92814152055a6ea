/*
 * Serializes nlohmann trees to text and hands failures back as values: the public overloads choose
 * only the indent, and one template serves both tree types, catching the library's exception and
 * returning its message as the error.
 */
#include "base/json_write.h"

namespace tidemote::base {
namespace {

template <typename Json>
std::expected<std::string, std::string> dump(const Json& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace

std::expected<std::string, std::string> write_pretty(const nlohmann::ordered_json& value) { return dump(value, 2); }
std::expected<std::string, std::string> write_pretty(const nlohmann::json& value) { return dump(value, 2); }
// A negative indent makes nlohmann put everything on one line.
std::expected<std::string, std::string> write_compact(const nlohmann::ordered_json& value) { return dump(value, -1); }
std::expected<std::string, std::string> write_compact(const nlohmann::json& value) { return dump(value, -1); }

}  // namespace tidemote::base
