#pragma once
// A store file that cannot be read is renamed aside, never overwritten, so the
// user's data stays on disk for a later look.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tidemote::store {

// "<name>.json.corrupt-<stamp>": chat_history.json -> chat_history.json.corrupt-20260105093012.
std::filesystem::path damaged_backup_path(const std::filesystem::path& path, std::string_view stamp);

// Renames `path` to its backup name; when that name is taken (two damaged starts
// in one second) "-2", "-3"... is appended instead of replacing the older backup.
// Returns the name used, or the system's error text.
std::expected<std::filesystem::path, std::string> set_aside_damaged_file(const std::filesystem::path& path,
                                                                         std::string_view stamp);

}  // namespace tidemote::store
