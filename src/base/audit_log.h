#pragma once
// The diagnostics log: "{time} [{tag}] {message}\n" lines appended to a file.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace tidemote::base {

// Appends one line; creates missing parent folders. Each line goes out in a single
// write so that concurrent writers never interleave within a line.
std::expected<void, std::string> append_log_line(const std::filesystem::path& path, std::string_view tag,
                                                 std::string_view message, const Clock& clock);

// The same with every error dropped: logging never disturbs the caller.
void append_audit_line(const std::filesystem::path& path, std::string_view tag, std::string_view message,
                       const Clock& clock);

}  // namespace tidemote::base
