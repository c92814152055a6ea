/*
 * Turns the greeting state into JSON and back, and wraps both directions in file access. Reading
 * goes from text to parsed value to record, and the first step that fails ends the chain with a
 * FileReadError. The start-up variant builds on that reader and moves a bad file aside, while the
 * plain loader falls back to the defaults and leaves the file where it is. Saving builds the
 * complete text before the file is touched.
 */
#include "store/greeting_state_file.h"

#include <array>

#include "base/json_write.h"
#include "base/time_text.h"
#include "store/atomic_file.h"
#include "store/damaged_file.h"
#include "store/file_text.h"

namespace tidemote::store {
namespace {

// Reads through the wider type and then checks the range, so 256 is refused instead of wrapping to
// 0 in the cast.
base::ReadResult<uint8_t> read_u8(const base::JsonValue& value) {
  auto wide = base::read_u32(value);
  if (!wide) return std::unexpected(wide.error());
  if (*wide > 255) return std::unexpected(base::invalid_value(value, "u8"));
  return static_cast<uint8_t>(*wide);
}

}  // namespace

base::ReadResult<GreetingState> read_greeting_state(const base::JsonValue& value) {
  using base::field;
  // The keys must stay equal to those in greeting_state_to_json, or a saved value would not be
  // found again. The table is static, so it is built once, on the first call.
  static const std::array<base::FieldReader<GreetingState>, 11> fields = {
      base::field("date", &GreetingState::date, &base::read_text),
      base::field("count_today", &GreetingState::count_today, &base::read_u32),
      base::field("last_greet_at", &GreetingState::last_greet_at, &base::read_optional_text),
      base::field("last_activity_at", &GreetingState::last_activity_at, &base::read_optional_text),
      base::field("backed_off_until", &GreetingState::backed_off_until, &base::read_optional_text),
      base::field("dnd_until", &GreetingState::dnd_until, &base::read_optional_text),
      base::field("greeted_while_busy", &GreetingState::greeted_while_busy, &base::read_bool),
      base::field("first_hello_sent", &GreetingState::first_hello_sent, &base::read_bool),
      base::field("last_work_start", &GreetingState::last_work_start, &base::read_text),
      base::field("moment_date", &GreetingState::moment_date, &base::read_text),
      base::field("moments_done", &GreetingState::moments_done, &read_u8),
  };
  return base::read_record<GreetingState>(value, "struct GreetingState", fields, GreetingState{});
}

nlohmann::ordered_json greeting_state_to_json(const GreetingState& state) {
  // An absent text is written as null rather than left out, so a saved record has the same eleven
  // keys whatever the state holds.
  const auto optional_text = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json json;
  // ordered_json keeps insertion order, so the order of these assignments is the field order of
  // the saved record.
  json["date"] = state.date;
  json["count_today"] = state.count_today;
  json["last_greet_at"] = optional_text(state.last_greet_at);
  json["last_activity_at"] = optional_text(state.last_activity_at);
  json["backed_off_until"] = optional_text(state.backed_off_until);
  json["dnd_until"] = optional_text(state.dnd_until);
  json["greeted_while_busy"] = state.greeted_while_busy;
  json["first_hello_sent"] = state.first_hello_sent;
  json["last_work_start"] = state.last_work_start;
  json["moment_date"] = state.moment_date;
  json["moments_done"] = state.moments_done;
  return json;
}

std::expected<GreetingState, FileReadError> read_greeting_state_file(const std::filesystem::path& path) {
  auto text = read_file_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = base::parse_json(*text);
  // Bad JSON and a bad record both report `missing` as false: the file exists, so the start-up
  // code must set it aside and not treat it as a first run.
  if (!parsed) return std::unexpected(FileReadError{false, std::move(parsed.error())});
  auto state = read_greeting_state(*parsed);
  if (!state) return std::unexpected(FileReadError{false, std::move(state.error())});
  return *state;
}

GreetingState load_greeting_state_file(const std::filesystem::path& path) {
  // The reason for a failure is dropped here; a caller that must tell an absent file from a
  // damaged one needs read_greeting_state_file.
  return read_greeting_state_file(path).value_or(GreetingState{});
}

GreetingState open_greeting_state_at_start(const std::filesystem::path& path, const base::Clock& clock,
                                           std::ostream& error_stream) {
  auto read = read_greeting_state_file(path);
  if (read) return *read;
  // A first run has no file yet, which is normal: no backup is made and no line is written.
  if (read.error().missing) return {};
  // Local time down to the second, so 2026-01-05 09:30:12 gives 20260105093012.
  const std::string stamp = base::format_local(clock, clock.now(), "%Y%m%d%H%M%S");
  // The rename comes before the message because the message names the backup or says why there is
  // none. A failed rename does not stop the start; the defaults are used either way.
  auto backup = set_aside_damaged_file(path, stamp);
  error_stream << "[tidemote] 读取问候状态失败 (" << read.error().message << ")，";
  if (backup) {
    error_stream << "已备份到 " << backup->string();
  } else {
    error_stream << "备份失败 (" << backup.error() << ")";
  }
  error_stream << "，用默认状态启动\n";
  return {};
}

std::expected<void, std::string> save_greeting_state_file(const GreetingState& state,
                                                          const std::filesystem::path& path) {
  auto text = base::write_pretty(greeting_state_to_json(state));
  // A state that cannot be written as JSON ends here, with the file on disk still as it was.
  if (!text) return std::unexpected(text.error());
  auto written = store::write_file_atomically(path, *text);
  if (!written) return std::unexpected(written.error().message);
  return {};
}

}  // namespace tidemote::store
