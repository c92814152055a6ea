#pragma once
// One page call as a command body sees it: the arguments taken by key with the
// bridge's error texts, the state, and the shell.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/click_region.h"
#include "platform/shell.h"
#include "store/json_value.h"

namespace tidemote::store {
struct Settings;
}

namespace tidemote::app {

class Application;
struct AppState;

// Results keep their keys in the order the command put them (records in field order).
using CommandResult = std::expected<platform::Json, std::string>;

class CommandCall {
 public:
  CommandCall(Application& application, platform::Shell& shell, std::string name, store::JsonValue args);

  const std::string& name() const { return name_; }
  Application& application() const { return application_; }
  platform::Shell& shell() const { return shell_; }

  // The managed state, or the shell's state-not-managed text before setup placed it.
  std::expected<AppState*, std::string> state() const;

  // Page arguments by key; errors read "invalid args `key` for command `name`: reason".
  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<uint32_t, std::string> unsigned32(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<ClickRegions, std::string> click_regions(std::string_view key) const;
  // The raw value of a key, for record arguments that their owner reads.
  std::expected<const store::JsonValue*, std::string> value(std::string_view key) const;
  std::string argument_error(std::string_view key, std::string_view reason) const;

 private:
  Application& application_;
  platform::Shell& shell_;
  std::string name_;
  store::JsonValue args_;
};

}  // namespace tidemote::app
