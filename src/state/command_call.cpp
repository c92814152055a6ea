/*
 * Gives command bodies their arguments and the managed state, with failures as ready error texts.
 * The typed getters hand a base reader to read, which looks the key up through value and words a
 * reader's failure through argument_error.
 */
#include "state/command_call.h"

#include <array>

#include "base/json_read.h"
#include "state/program.h"

namespace tidemote::state {
CommandCall::CommandCall(Program& program, platform::Shell& shell, std::string name, base::JsonValue args)
    : program_(program), shell_(shell), name_(std::move(name)), args_(std::move(args)) {}

// Asks the program anew at each call, so a CommandCall made before setup finds the state once it
// is placed.
std::expected<AppState*, std::string> CommandCall::state() const {
  AppState* state = program_.state();
  if (state == nullptr) {
    return std::unexpected("state not managed for field `state` on command `" + name_ +
                           "`. You must call `.manage()` before using this command");
  }
  return state;
}

std::string CommandCall::argument_error(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + name_ + "`: " + std::string(reason);
}

// The pointer leads into this call's own arguments and must not outlive it. A missing key names
// the command twice: "invalid args `settings` for command `save_settings`: command save_settings
// missing required key settings".
std::expected<const base::JsonValue*, std::string> CommandCall::value(std::string_view key) const {
  const base::JsonValue* found = args_.find(key);
  if (found == nullptr) {
    return std::unexpected(argument_error(key, "command " + name_ + " missing required key " + std::string(key)));
  }
  return found;
}

std::expected<std::string, std::string> CommandCall::text(std::string_view key) const {
  return read(key, &base::read_text);
}

std::expected<std::optional<std::string>, std::string> CommandCall::optional_text(std::string_view key) const {
  // Tested first because read treats an absent key as an error.
  if (args_.find(key) == nullptr) return std::optional<std::string>{};
  return read(key, &base::read_optional_text);
}

std::expected<uint32_t, std::string> CommandCall::unsigned32(std::string_view key) const {
  return read(key, &base::read_u32);
}

std::expected<bool, std::string> CommandCall::boolean(std::string_view key) const {
  return read(key, &base::read_bool);
}

}  // namespace tidemote::state
