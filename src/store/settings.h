#pragma once
// The user's choices (settings.json in the configuration folder): the record, its
// defaults, reading, normalisation and saving.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/json_value.h"

namespace tidemote::store {

struct Settings {
  uint32_t schema_version = 1;
  bool first_run_done = false;
  bool age_confirmed = false;
  bool is_adult = false;
  // Derived by normalisation: age_confirmed and not is_adult.
  bool minor_mode = false;
  bool stats_opt_in = false;
  bool autostart = true;
  bool quiet_hours_enabled = true;
  std::string quiet_start = "22:00";
  std::string quiet_end = "08:00";
  bool greetings_enabled = true;
  std::string nickname = "主人";
  uint32_t pet_size = 200;
  bool ocean_sound = false;
  std::string soul;
  std::string soul_preset = "tidemote";
  std::string workspace_root;
  std::string settings_updated_at;

  friend bool operator==(const Settings&, const Settings&) = default;
};

Settings settings_default();

// Brings a record into its invariants: derived minor_mode, valid quiet times, a
// nickname that is not blank, a known persona preset and one of the pet sizes.
void normalize_settings(Settings& settings);

struct QuietTime {
  uint32_t hour = 0;
  uint32_t minute = 0;
  friend bool operator==(const QuietTime&, const QuietTime&) = default;
};
// "H:M" with an optional '+' before each number; hour below 24, minute below 60.
std::optional<QuietTime> parse_quiet_time(std::string_view text);

struct QuietWindow {
  QuietTime start;
  QuietTime end;
  friend bool operator==(const QuietWindow&, const QuietWindow&) = default;
};
// A side that does not parse counts as 22:00 (start) or 08:00 (end).
QuietWindow quiet_window(const Settings& settings);

// Reading rules: every key optional (defaults fill in), the array form, strict kinds.
base::ReadResult<Settings> read_settings(const base::JsonValue& value);
base::ReadResult<Settings> read_settings_json(std::string_view text);
// The same rules, but a missing key keeps its value from `base` instead of the
// default: how a page's edits land on the record as it stands.
base::ReadResult<Settings> read_settings_over(const base::JsonValue& value, const Settings& base);

nlohmann::ordered_json settings_to_json(const Settings& settings);
// The exact bytes of settings.json.
std::expected<std::string, std::string> settings_file_text(const Settings& settings);

// Why settings.json gave no record.
struct SettingsReadProblem {
  // True only when the file does not exist; anything else is a damaged file.
  bool missing = false;
  std::string message;
};
// The normalised record of an existing, readable, valid file.
std::expected<Settings, SettingsReadProblem> read_settings_file(const std::filesystem::path& path);

// The record of the file, or the defaults when the file is missing or damaged.
Settings load_settings_file(const std::filesystem::path& path);

struct SettingsAtStart {
  Settings settings;
  // False when a damaged file could not be moved aside: writing the defaults over
  // it would destroy it.
  bool may_write_back = true;
};
// Start-up reading: a damaged settings.json (there but unreadable, not UTF-8, not a
// valid record) is renamed to settings.json.corrupt-<local time> with one line on
// `error_stream`, so the defaults saved afterwards replace nothing of the user's.
SettingsAtStart open_settings_at_start(const std::filesystem::path& path, const base::Clock& clock,
                                       std::ostream& error_stream);

// Writes settings.json atomically; the error is the system's error text.
std::expected<void, std::string> save_settings_file(const Settings& settings, const std::filesystem::path& path);

// Applies `change` to a copy of `held`, saves the copy and only then makes it the held
// record: a refused save leaves what the program holds as it was on disk.
template <typename Change>
std::expected<void, std::string> save_settings_change(Settings& held, const std::filesystem::path& path,
                                                      Change&& change) {
  Settings changed = held;
  change(changed);
  if (auto saved = save_settings_file(changed, path); !saved) return saved;
  held = std::move(changed);
  return {};
}

}  // namespace tidemote::store
