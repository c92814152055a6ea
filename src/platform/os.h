#pragma once
// Operating-system facilities the program needs, in a form tests can control.
// Implemented for Linux under platform/linux.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tidemote::platform {

using Status = std::expected<void, std::string>;
template <typename T>
using Result = std::expected<T, std::string>;

// Environment variables; tests pass a map-backed one.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
Environment process_environment();
// The whole environment as NAME=value entries, read now: taken at start, it is the
// environment the program was given, before it sets anything for itself.
using EnvironmentEntries = std::vector<std::string>;
EnvironmentEntries process_environment_entries();

// Random bytes (getrandom in the real program).
using RandomSource = std::function<Status(std::span<unsigned char> out)>;
RandomSource system_random();

// The per-user folders for an application identifier such as "com.norvale.tidemote".
// Each is an error when it cannot be resolved (no HOME and no XDG variable).
Result<std::filesystem::path> config_folder(const Environment& environment, std::string_view identifier);
Result<std::filesystem::path> data_folder(const Environment& environment, std::string_view identifier);
Result<std::filesystem::path> local_data_folder(const Environment& environment, std::string_view identifier);
// $TMPDIR or /tmp.
std::filesystem::path temporary_folder(const Environment& environment);
// The user's home folder: $HOME when it is usable text, else the password database's.
std::optional<std::filesystem::path> home_folder(const Environment& environment);

// Start with the desktop session: an XDG autostart entry that launches `executable`.
Status set_autostart(const Environment& environment, const std::filesystem::path& executable, bool enabled);
std::filesystem::path current_executable();

// One running instance per user and data folder (the folder is resolved, so links
// to it count as the same; the session's environment plays no part). `acquire`
// returns a guard for the first instance (kept for the life of the process;
// `on_second_launch` runs on a listener thread whenever another launch knocks), or
// nullptr when another instance is running and has been told to come to the front.
class SingleInstanceGuard {
 public:
  virtual ~SingleInstanceGuard() = default;
};
Result<std::unique_ptr<SingleInstanceGuard>> acquire_single_instance(const std::filesystem::path& data_folder,
                                                                     std::string_view identifier,
                                                                     std::function<void()> on_second_launch);

// Secrets at rest for the current user: sealed under a random per-user key kept in
// `key_folder`. The protected form is Base64 text.
Result<std::string> protect_secret(const std::filesystem::path& key_folder, std::string_view plain);
Result<std::string> unprotect_secret(const std::filesystem::path& key_folder, std::string_view protected_text);

// A key file that is refused (others may read or write it, wrong size, not a
// regular file of this user's) makes every later protection fail. At start it is
// replaced by a fresh private key: nullopt when the key was usable or is missing,
// otherwise why it was refused, and `protected_text` opened with the old key when
// that key could still be read (only its mode was wrong), so the caller can
// protect it again under the new key.
struct SecretKeyRenewal {
  std::string refusal;
  std::optional<std::string> opened;
};
Result<std::optional<SecretKeyRenewal>> renew_refused_secret_key(const std::filesystem::path& key_folder,
                                                                 std::optional<std::string_view> protected_text);

// Global pointer and keyboard input, read by the activity sampler on a thread of its own.
struct CursorPosition {
  int32_t x = 0;  // physical pixels, screen coordinates
  int32_t y = 0;
  bool operator==(const CursorPosition&) const = default;
};
class InputSampler {
 public:
  virtual ~InputSampler() = default;
  virtual Result<CursorPosition> cursor_position() = 0;
  // How many different keys were pressed since the previous call (or since opening):
  // a key held down or pressed twice between two calls counts once.
  virtual uint32_t keys_pressed() = 0;
  // How key presses are seen: "xinput2" (every press, however short) or "keymap"
  // (keys found down at a call; a tap between two calls can be missed).
  virtual std::string_view key_source() const = 0;
};
// Opens its own display connection; an error when no display can be reached.
// `prefer_xinput2` false polls the keymap even where XInput2 is offered.
Result<std::unique_ptr<InputSampler>> open_input_sampler(bool prefer_xinput2 = true);

}  // namespace tidemote::platform
