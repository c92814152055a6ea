/*
 * Gives command bodies typed access to one page call. Each typed getter looks its key up, passes
 * the raw value to a store reader and turns a failure into the bridge's error text. Failures come
 * back as values, so a body can return them directly as its result.
 */
#include "app/command_call.h"

#include <array>

#include "app/application.h"
#include "store/json_read.h"

namespace tidemote::app {
namespace {

// Reads one rectangle from a record of four numbers; the table ties each key to its member and is
// built once, on the first call.
store::ReadResult<ClickRegion> read_click_region(const store::JsonValue& value) {
  static const std::array<store::FieldReader<ClickRegion>, 4> fields = {
      store::field("x", &ClickRegion::x, &store::read_f64),
      store::field("y", &ClickRegion::y, &store::read_f64),
      store::field("w", &ClickRegion::w, &store::read_f64),
      store::field("h", &ClickRegion::h, &store::read_f64),
  };
  return store::read_record<ClickRegion>(value, "struct ClickRegion", fields, ClickRegion{});
}

}  // namespace

CommandCall::CommandCall(Application& application, platform::Shell& shell, std::string name, store::JsonValue args)
    : application_(application), shell_(shell), name_(std::move(name)), args_(std::move(args)) {}

// The pointer is borrowed from the application, which owns the state. Null becomes an error here,
// so bodies need no null check after a successful result.
std::expected<AppState*, std::string> CommandCall::state() const {
  AppState* state = application_.state();
  if (state == nullptr) {
    return std::unexpected("state not managed for field `state` on command `" + name_ +
                           "`. You must call `.manage()` before using this command");
  }
  return state;
}

std::string CommandCall::argument_error(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + name_ + "`: " + std::string(reason);
}

// The result points into args_, so it must not outlive this call object. A missing key `id` on
// command `greet` reads "invalid args `id` for command `greet`: command greet missing required key
// id".
std::expected<const store::JsonValue*, std::string> CommandCall::value(std::string_view key) const {
  const store::JsonValue* found = args_.find(key);
  if (found == nullptr) {
    return std::unexpected(
        argument_error(key, "command " + name_ + " missing required key " + std::string(key)));
  }
  return found;
}

namespace {
// Shared path of the single-value getters. A lookup error is passed on untouched because it
// already carries the full text; a reader's error is only the reason and gets wrapped here.
template <typename T>
std::expected<T, std::string> take(const CommandCall& call, std::string_view key,
                                   store::ReadResult<T> (*reader)(const store::JsonValue&)) {
  auto found = call.value(key);
  if (!found) return std::unexpected(found.error());
  auto read = reader(**found);
  if (!read) return std::unexpected(call.argument_error(key, read.error()));
  return std::move(*read);
}
}  // namespace

std::expected<std::string, std::string> CommandCall::text(std::string_view key) const {
  return take(*this, key, &store::read_text);
}

// An absent key is checked first, since take would report it as an error; here it means no value.
std::expected<std::optional<std::string>, std::string> CommandCall::optional_text(std::string_view key) const {
  if (args_.find(key) == nullptr) return std::optional<std::string>{};
  return take(*this, key, &store::read_optional_text);
}

std::expected<uint32_t, std::string> CommandCall::unsigned32(std::string_view key) const {
  return take(*this, key, &store::read_u32);
}

std::expected<bool, std::string> CommandCall::boolean(std::string_view key) const {
  return take(*this, key, &store::read_bool);
}

// Repeats the steps of take because read_list needs the element reader as a second argument, which
// take's one-argument reader pointer cannot carry.
std::expected<ClickRegions, std::string> CommandCall::click_regions(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  auto read = store::read_list<ClickRegion>(**found, &read_click_region);
  if (!read) return std::unexpected(argument_error(key, read.error()));
  return std::move(*read);
}

}  // namespace tidemote::app
