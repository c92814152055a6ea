#pragma once
// One page call as a command body sees it: the arguments taken by key with the
// bridge's error texts, the state, and the shell.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/command_result.h"
#include "base/json_read.h"
#include "base/json_value.h"
#include "platform/shell.h"

namespace tidemote::state {

class Program;
struct AppState;

// Results keep their keys in the order the command put them (records in field order).
using CommandResult = base::CommandResult;

class CommandCall {
 public:
  CommandCall(Program& program, platform::Shell& shell, std::string name, base::JsonValue args);

  const std::string& name() const { return name_; }
  Program& program() const { return program_; }
  platform::Shell& shell() const { return shell_; }

  // The managed state, or the shell's state-not-managed text before setup placed it.
  std::expected<AppState*, std::string> state() const;

  // Page arguments by key; errors read "invalid args `key` for command `name`: reason".
  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<uint32_t, std::string> unsigned32(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  // Any argument with its own reader; a reader's error becomes the argument error.
  template <typename T>
  std::expected<T, std::string> read(std::string_view key,
                                     base::ReadResult<T> (*reader)(const base::JsonValue&)) const {
    auto found = value(key);
    if (!found) return std::unexpected(found.error());
    auto read_value = reader(**found);
    if (!read_value) return std::unexpected(argument_error(key, read_value.error()));
    return std::move(*read_value);
  }
  // The raw value of a key, for record arguments that their owner reads.
  std::expected<const base::JsonValue*, std::string> value(std::string_view key) const;
  std::string argument_error(std::string_view key, std::string_view reason) const;

 private:
  Program& program_;
  platform::Shell& shell_;
  std::string name_;
  base::JsonValue args_;
};

}  // namespace tidemote::state
