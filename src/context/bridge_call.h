#pragma once
// One call as a page sends it over the bridge: "token\nname\nargs", one text, so
// that it crosses to this process as cheaply as possible.
#include <optional>
#include <string>
#include <string_view>

namespace tidemote::context {

struct BridgeCall {
  std::string name;
  std::string args_json;
};

// The call, or nothing when the text does not start with this run's token (or is
// not of that form at all).
std::optional<BridgeCall> read_bridge_call(std::string_view message, std::string_view token);

}  // namespace tidemote::context
