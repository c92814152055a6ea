/*
 * Turns sessions and accounts into one JSON text and back, and swaps a file on disk for a new
 * text. kept_state_text and read_kept_state share one layout, so a member added to one belongs in
 * the other too; both get the day from their caller, as neither looks at a clock. replace_file
 * knows nothing of that layout and takes any text. Nothing is remembered between calls, and
 * failures come back as a message.
 */
#include "kept_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tidemote::test_relay {
namespace {

using json = nlohmann::json;

// Reads errno, so it has to run before any cleanup: close or unlink may overwrite the reason. That
// is why replace_file builds its message first and cleans up after.
std::string system_error(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// A missing member falls back to its default, but one of the wrong type makes value() throw;
// read_kept_state catches that and reports the file as damaged. Only `state` may hold any JSON
// type.
std::expected<Account, std::string> read_account(const std::string& email, const json& value,
                                                 const std::string& today) {
  if (!value.is_object()) return std::unexpected("account " + email + " is not an object");
  Account account;
  account.email = email;
  const json quota = value.value("quota", json::object());
  const json cloud = value.value("cloud", json::object());
  if (!quota.is_object() || !cloud.is_object()) return std::unexpected("account " + email + " is damaged");
  account.quota.daily_limit = quota.value("daily_limit", account.quota.daily_limit);
  // The count stays at its default 0 when the day is missing as well as when it differs: 12 used
  // yesterday reads as 0 today, while the limit above carries over.
  if (quota.value("day", std::string()) == today) account.quota.daily_used = quota.value("daily_used", 0u);
  account.cloud.revision = cloud.value("revision", uint64_t{0});
  account.cloud.updated_at = cloud.value("updated_at", std::string());
  account.cloud.state = cloud.value("state", json::object());
  return account;
}

}  // namespace

// Equal input gives equal bytes: the maps are walked in key order and ordered_json keeps the order
// of insertion. RelayAccounts::save_locked compares these texts to decide whether to write at all.
std::string kept_state_text(const std::map<std::string, std::string>& sessions,
                            const std::map<std::string, Account>& accounts, const std::string& today) {
  nlohmann::ordered_json file;
  file["sessions"] = sessions;
  nlohmann::ordered_json kept = nlohmann::ordered_json::object();
  for (const auto& [email, account] : accounts) {
    nlohmann::ordered_json entry;
    entry["quota"] = {{"daily_limit", account.quota.daily_limit},
                      {"daily_used", account.quota.daily_used},
                      {"day", today}};
    entry["cloud"] = {{"revision", account.cloud.revision},
                      {"updated_at", account.cloud.updated_at},
                      {"state", account.cloud.state}};
    kept[email] = std::move(entry);
  }
  file["accounts"] = std::move(kept);
  // With `replace`, bytes that are not valid UTF-8 are written as the replacement character; the
  // default handler would throw in the middle of a save.
  return file.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::expected<KeptState, std::string> read_kept_state(const std::filesystem::path& file, const std::string& today) {
  std::error_code error;
  // exists() is false both for a missing file and for a failed look-up; only `error` tells them
  // apart, and a failed look-up must not pass for an empty state.
  if (!std::filesystem::exists(file, error)) {
    if (error) return std::unexpected("cannot look at " + file.string() + ": " + error.message());
    return KeptState{};
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(system_error("cannot open", file));
  std::ostringstream text;
  text << in.rdbuf();
  // The `false` turns a syntax error into a discarded value instead of an exception. An empty file
  // ends up there too, so it counts as damaged, not as a fresh start.
  const json value = json::parse(text.str(), nullptr, false);
  const auto damaged = [&](const std::string& why) {
    return std::unexpected(file.string() + " is damaged (" + why + "); remove it to start with no accounts");
  };
  if (value.is_discarded() || !value.is_object()) return damaged("not a JSON object");
  const json sessions = value.value("sessions", json::object());
  const json accounts = value.value("accounts", json::object());
  if (!sessions.is_object() || !accounts.is_object()) return damaged("sessions or accounts are not objects");
  KeptState state;
  try {
    for (const auto& [token, email] : sessions.items()) {
      if (!email.is_string()) return damaged("a session without an e-mail address");
      state.sessions[token] = email.get<std::string>();
    }
    for (const auto& [email, entry] : accounts.items()) {
      auto account = read_account(email, entry, today);
      if (!account) return damaged(account.error());
      state.accounts[email] = std::move(*account);
    }
  } catch (const json::exception& wrong_type) {
    return damaged(wrong_type.what());
  }
  return state;
}

// Writes a temporary file beside the target, flushes it and renames it over the target. The same
// folder keeps the rename within one file system, where it happens in one step. Every failure
// before that leaves the old file as it was, and the temporary one is unlinked.
std::expected<void, std::string> replace_file(const std::filesystem::path& file, const std::string& text) {
  std::error_code error;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
  if (error) return std::unexpected("cannot create " + file.parent_path().string() + ": " + error.message());
  // A name of its own, made anew: a leftover or planted file or link at a fixed
  // name would be written through (O_EXCL and O_NOFOLLOW refuse both).
  const std::string pattern = file.string() + ".part-XXXXXX";
  // mkostemp writes the chosen name over the X's, so it needs a changeable copy; the error message
  // still shows the pattern.
  std::string part_name = pattern;
  const int fd = ::mkostemp(part_name.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(system_error("cannot create", pattern));
  const std::filesystem::path part = part_name;
  // The owner's only, whatever the umask left of it.
  if (::fchmod(fd, 0600) != 0) {
    const std::string why = system_error("cannot protect", part);
    ::close(fd);
    ::unlink(part.c_str());
    return std::unexpected(why);
  }
  // One write may take only part of the text: if 4096 of 10000 bytes are taken, the next round
  // starts with the remaining 5904. A signal only repeats the round, and a result of 0 counts as
  // failure, so the loop cannot spin.
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const std::string why = system_error("cannot write", part);
      ::close(fd);
      ::unlink(part.c_str());
      return std::unexpected(why);
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  // Flushed before the rename, so that after a crash the target's name does not stand for data
  // that never reached the disk. The result is held back because the descriptor must be closed
  // either way.
  const bool synced = ::fsync(fd) == 0;
  if (::close(fd) != 0 || !synced) {
    const std::string why = system_error("cannot finish", part);
    ::unlink(part.c_str());
    return std::unexpected(why);
  }
  if (::rename(part.c_str(), file.c_str()) != 0) {
    const std::string why = system_error("cannot replace", file);
    ::unlink(part.c_str());
    return std::unexpected(why);
  }
  return {};
}

}  // namespace tidemote::test_relay
