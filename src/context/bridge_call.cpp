/*
 * Accepts a message only if the token and a line break open it, then cuts the rest at the next
 * line break into copied name and arguments.
 */
#include "context/bridge_call.h"

namespace tidemote::context {

std::optional<BridgeCall> read_bridge_call(std::string_view message, std::string_view token) {
  if (token.empty() || message.size() <= token.size() || !message.starts_with(token) ||
      message[token.size()] != '\n') {
    return std::nullopt;
  }
  const auto name_start = token.size() + 1;
  // Later line breaks stay in the arguments.
  const auto name_end = message.find('\n', name_start);
  if (name_end == std::string_view::npos) return std::nullopt;
  return BridgeCall{std::string(message.substr(name_start, name_end - name_start)),
                    std::string(message.substr(name_end + 1))};
}

}  // namespace tidemote::context
