#pragma once
// What the local run's relay keeps across its restarts: the bearer sessions and the
// accounts (quota and cloud state) as one JSON file, replaced whole on every change,
// so that a restarted `make run` finds the login and the cloud copy it left.
#include <expected>
#include <filesystem>
#include <map>
#include <string>

#include "relay_accounts.h"

namespace tidemote::test_relay {

struct KeptState {
  std::map<std::string, std::string> sessions;  // token -> e-mail
  std::map<std::string, Account> accounts;      // e-mail -> account
};

// The file's text. The quota's count is kept with the UTC day (`today`, "YYYY-MM-DD")
// it counts for.
std::string kept_state_text(const std::map<std::string, std::string>& sessions,
                            const std::map<std::string, Account>& accounts, const std::string& today);

// Reads the file; a missing file is the empty state. A count of another day than
// `today` reads as 0: the daily quota has started afresh.
std::expected<KeptState, std::string> read_kept_state(const std::filesystem::path& file, const std::string& today);

// Replaces the file with `text` at once (a complete file or the old one, never a
// part), readable by its owner only; creates the folder when missing. The file ends
// as a regular file of its own: nothing is written through a link, neither one at
// the file's name nor one left beside it.
std::expected<void, std::string> replace_file(const std::filesystem::path& file, const std::string& text);

}  // namespace tidemote::test_relay
