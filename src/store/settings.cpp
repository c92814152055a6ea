/*
 * Turns settings.json into a Settings record and back. A read goes from file text to JSON to a
 * record laid over the defaults, and read_settings_file then normalises it, so both file loaders
 * return a record within its invariants. The plain JSON readers and the save do not normalise;
 * their callers have to. Start-up has a path of its own that moves a damaged file aside and tells
 * the caller whether saving may replace what is on disk.
 */
#include "store/settings.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/json_write.h"
#include "base/time_text.h"
#include "base/unicode_text.h"
#include "store/atomic_file.h"
#include "store/damaged_file.h"
#include "store/file_text.h"

namespace tidemote::store {
namespace {

// The defaults in Settings ("tidemote" and 200) must stay in these two lists, since
// normalize_settings falls back to them without checking again.
constexpr std::array<std::string_view, 5> known_soul_presets = {"tidemote", "gentle", "snarky", "custom", "calm"};
constexpr std::array<uint32_t, 3> pet_sizes = {160, 200, 280};

// An optional single '+', then one or more ASCII digits, within 32 bits.
std::optional<uint32_t> read_quiet_number(std::string_view text) {
  // std::from_chars does not accept a leading '+', so it is cut here. Just one is cut: "+7" gives
  // 7, while "++7" stops at the digit check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Refuses signs, blanks and any other character, so " 7" and "-7" are no numbers.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: "4294967296" is one past the 32-bit range and comes back as
  // an error instead of a wrapped value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The reading half of the file format. A new setting needs a row here and a line in
// settings_to_json, or it is lost between a save and the next load.
const std::vector<base::FieldReader<Settings>>& settings_fields() {
  static const std::vector<base::FieldReader<Settings>> fields = {
      base::field("schema_version", &Settings::schema_version, base::read_u32),
      base::field("first_run_done", &Settings::first_run_done, base::read_bool),
      base::field("age_confirmed", &Settings::age_confirmed, base::read_bool),
      base::field("is_adult", &Settings::is_adult, base::read_bool),
      base::field("minor_mode", &Settings::minor_mode, base::read_bool),
      base::field("stats_opt_in", &Settings::stats_opt_in, base::read_bool),
      base::field("autostart", &Settings::autostart, base::read_bool),
      base::field("quiet_hours_enabled", &Settings::quiet_hours_enabled, base::read_bool),
      base::field("quiet_start", &Settings::quiet_start, base::read_text),
      base::field("quiet_end", &Settings::quiet_end, base::read_text),
      base::field("greetings_enabled", &Settings::greetings_enabled, base::read_bool),
      base::field("nickname", &Settings::nickname, base::read_text),
      base::field("pet_size", &Settings::pet_size, base::read_u32),
      base::field("ocean_sound", &Settings::ocean_sound, base::read_bool),
      base::field("soul", &Settings::soul, base::read_text),
      base::field("soul_preset", &Settings::soul_preset, base::read_text),
      base::field("workspace_root", &Settings::workspace_root, base::read_text),
      base::field("settings_updated_at", &Settings::settings_updated_at, base::read_text),
  };
  return fields;
}

}  // namespace

Settings settings_default() { return Settings{}; }

std::optional<QuietTime> parse_quiet_time(std::string_view text) {
  // Splits at the first colon; a second one lands in the minute part and fails there, so "7:30:00"
  // is refused. "+7:5" gives 7 hours 5 minutes, and "24:00" fails the hour limit.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = read_quiet_number(text.substr(0, colon));
  const auto minute = read_quiet_number(text.substr(colon + 1));
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
  return QuietTime{*hour, *minute};
}

// Also works on a record that was not normalised. The fallbacks repeat the default texts in
// Settings and must change with them. The sides are not put in order: the default window starts at
// 22:00 and ends at 08:00, across midnight.
QuietWindow quiet_window(const Settings& settings) {
  return QuietWindow{parse_quiet_time(settings.quiet_start).value_or(QuietTime{22, 0}),
                     parse_quiet_time(settings.quiet_end).value_or(QuietTime{8, 0})};
}

void normalize_settings(Settings& settings) {
  const Settings defaults = settings_default();
  // Overwrites whatever the file or page said. Until the age is confirmed the result is false,
  // even though is_adult is false too.
  settings.minor_mode = settings.age_confirmed && !settings.is_adult;
  // A valid time keeps its own spelling: "7:5" is not rewritten as "07:05".
  if (!parse_quiet_time(settings.quiet_start)) settings.quiet_start = defaults.quiet_start;
  if (!parse_quiet_time(settings.quiet_end)) settings.quiet_end = defaults.quiet_end;
  // Trimming serves the blank test alone; a nickname with spaces around it is kept as typed.
  if (base::trim(settings.nickname).empty()) settings.nickname = defaults.nickname;
  if (std::find(known_soul_presets.begin(), known_soul_presets.end(), settings.soul_preset) ==
      known_soul_presets.end()) {
    settings.soul_preset = defaults.soul_preset;
  }
  // An unlisted size goes to the default, not to the nearest one: 270 becomes 200, not 280.
  if (std::find(pet_sizes.begin(), pet_sizes.end(), settings.pet_size) == pet_sizes.end()) {
    settings.pet_size = defaults.pet_size;
  }
}

// The result is not normalised: minor_mode, for one, is still whatever the JSON said.
base::ReadResult<Settings> read_settings(const base::JsonValue& value) {
  return read_record<Settings>(value, "struct Settings", settings_fields(), settings_default());
}

base::ReadResult<Settings> read_settings_over(const base::JsonValue& value, const Settings& base) {
  return read_record<Settings>(value, "struct Settings", settings_fields(), base);
}

base::ReadResult<Settings> read_settings_json(std::string_view text) {
  auto value = base::parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_settings(*value);
}

// ordered_json keeps the order of insertion, so the order of these lines is the order of the keys
// in the file.
nlohmann::ordered_json settings_to_json(const Settings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["schema_version"] = settings.schema_version;
  out["first_run_done"] = settings.first_run_done;
  out["age_confirmed"] = settings.age_confirmed;
  out["is_adult"] = settings.is_adult;
  out["minor_mode"] = settings.minor_mode;
  out["stats_opt_in"] = settings.stats_opt_in;
  out["autostart"] = settings.autostart;
  out["quiet_hours_enabled"] = settings.quiet_hours_enabled;
  out["quiet_start"] = settings.quiet_start;
  out["quiet_end"] = settings.quiet_end;
  out["greetings_enabled"] = settings.greetings_enabled;
  out["nickname"] = settings.nickname;
  out["pet_size"] = settings.pet_size;
  out["ocean_sound"] = settings.ocean_sound;
  out["soul"] = settings.soul;
  out["soul_preset"] = settings.soul_preset;
  out["workspace_root"] = settings.workspace_root;
  out["settings_updated_at"] = settings.settings_updated_at;
  return out;
}

std::expected<std::string, std::string> settings_file_text(const Settings& settings) {
  return base::write_pretty(settings_to_json(settings));
}

std::expected<Settings, SettingsReadProblem> read_settings_file(const std::filesystem::path& path) {
  auto text = read_file_text(path);
  if (!text) return std::unexpected(SettingsReadProblem{text.error().missing, text.error().message});
  auto settings = store::read_settings_json(*text);
  // The file was there, so a parse failure is never reported as missing; open_settings_at_start
  // relies on this to move it aside.
  if (!settings) return std::unexpected(SettingsReadProblem{false, settings.error()});
  normalize_settings(*settings);
  return *settings;
}

// Drops the reason for a failure and leaves a damaged file where it is, unlike
// open_settings_at_start.
Settings load_settings_file(const std::filesystem::path& path) {
  return read_settings_file(path).value_or(settings_default());
}

SettingsAtStart open_settings_at_start(const std::filesystem::path& path, const base::Clock& clock,
                                       std::ostream& error_stream) {
  auto read = read_settings_file(path);
  if (read) return SettingsAtStart{*read, true};
  // No file is the normal first start: nothing to back up and nothing to report.
  if (read.error().missing) return SettingsAtStart{settings_default(), true};
  // Local time as fourteen digits, year down to second, for the backup's name.
  const std::string stamp = base::format_local(clock, clock.now(), "%Y%m%d%H%M%S");
  auto backup = set_aside_damaged_file(path, stamp);
  if (backup) {
    error_stream << "[tidemote] 读取设置失败 (" << read.error().message << ")，已备份到 " << backup->string()
                 << "，用默认设置启动\n";
    return SettingsAtStart{settings_default(), true};
  }
  error_stream << "[tidemote] 读取设置失败 (" << read.error().message << ")，备份失败 (" << backup.error()
               << ")，本次用默认设置且不覆盖原文件\n";
  // The damaged file is still in its place, so the caller must heed the false flag and not save
  // over it.
  return SettingsAtStart{settings_default(), false};
}

std::expected<void, std::string> save_settings_file(const Settings& settings, const std::filesystem::path& path) {
  // Built before the write, so a record that cannot be turned into text leaves the old file
  // untouched.
  auto text = settings_file_text(settings);
  if (!text) return std::unexpected(std::move(text.error()));
  auto written = write_file_atomically(path, *text);
  if (!written) return std::unexpected(std::move(written.error().message));
  return {};
}

}  // namespace tidemote::store
