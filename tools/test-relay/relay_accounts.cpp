/*
 * Takes a login from request_link, through a click or a delay, to poll, which hands out the
 * session token that email_for_session later resolves. The public methods of RelayAccounts lock
 * mutex_, which is not recursive; random_text and the helpers ending in _locked expect it to be
 * held already. Changes to sessions or accounts finish with save_locked, which does nothing until
 * keep_in_file has succeeded. Login requests live in memory only and are lost on a restart.
 */
#include "relay_accounts.h"

#include <ctime>
#include <ostream>

#include "kept_state.h"

namespace tidemote::test_relay {
namespace {

// Equals the 600 seconds that LoginTicket announces as expires_in; change both together.
constexpr std::chrono::minutes login_lifetime{10};

std::string utc_text(std::time_t seconds) {
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

std::string utc_now_text() { return utc_text(std::time(nullptr)); }

std::string next_quota_reset() {
  const std::time_t now = std::time(nullptr);
  // Rounds down to the last midnight and adds a day: 100000 - 13600 + 86400 = 172800. Exactly at
  // midnight it gives the following one, never the present moment.
  return utc_text(now - now % 86400 + 86400);
}

nlohmann::ordered_json limits_json(const Quota& quota) {
  nlohmann::ordered_json limits;
  limits["daily_limit"] = quota.daily_limit;
  limits["daily_used"] = quota.daily_used;
  // The values are unsigned: with a limit of 50 and 60 used, a plain subtraction would wrap to
  // 4294967286 instead of showing 0.
  limits["remaining"] = quota.daily_used >= quota.daily_limit ? 0 : quota.daily_limit - quota.daily_used;
  limits["reset_at"] = next_quota_reset();
  return limits;
}

RelayAccounts::RelayAccounts(uint32_t default_daily_limit, std::optional<std::chrono::milliseconds> confirm_delay)
    : default_daily_limit_(default_daily_limit), confirm_delay_(confirm_delay), random_(std::random_device{}()) {}

std::string RelayAccounts::random_text(int length) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The bounds are inclusive and sizeof counts the closing NUL: 37 - 2 = 35, the index of the last
  // of 36 characters.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::string text;
  for (int i = 0; i < length; ++i) text.push_back(alphabet[pick(random_)]);
  return text;
}

LoginTicket RelayAccounts::request_link(const std::string& email) {
  std::lock_guard lock(mutex_);
  LoginTicket ticket;
  ticket.request_id = "req-" + std::to_string(next_request_++);
  ticket.poll_token = "poll-" + random_text(24);
  login_requests_[ticket.request_id] = {ticket.poll_token, email, std::chrono::steady_clock::now(), false, false};
  newest_request_ = ticket.request_id;
  return ticket;
}

// Nothing runs in the background: the delay is only checked when a poll arrives. A wrong poll
// token gets the same answer as an unknown id. The session token is given out once; later polls
// say "used", even past the lifetime, because that test comes before the one for age.
PollOutcome RelayAccounts::poll(const std::string& request_id, const std::string& poll_token) {
  std::lock_guard lock(mutex_);
  const auto found = login_requests_.find(request_id);
  if (found == login_requests_.end() || found->second.poll_token != poll_token) return {"expired", std::nullopt, ""};
  LoginRequest& request = found->second;
  const auto age = std::chrono::steady_clock::now() - request.created;
  if (request.used) return {"used", std::nullopt, request.email};
  if (age > login_lifetime) return {"expired", std::nullopt, request.email};
  // With a delay of 1500 ms, a poll after 1000 ms is pending and one after 1600 ms is confirmed.
  // Without a delay only a click counts.
  const bool confirmed = request.clicked || (confirm_delay_ && age >= *confirm_delay_);
  if (!confirmed) return {"pending", std::nullopt, request.email};
  request.used = true;
  const std::string token = "sess-" + random_text(32);
  sessions_[token] = request.email;
  // Called for its side effect: the account exists from the first login on and is part of the save
  // below.
  account_locked(request.email);
  save_locked();
  return {"confirmed", token, request.email};
}

// Without an id only the latest request is considered: if it has been used, the answer is false
// and older ones are not tried. The click itself opens no session; the next poll does.
bool RelayAccounts::confirm(const std::optional<std::string>& request_id) {
  std::lock_guard lock(mutex_);
  const auto found = login_requests_.find(request_id.value_or(newest_request_));
  if (found == login_requests_.end() || found->second.used) return false;
  found->second.clicked = true;
  return true;
}

std::optional<std::string> RelayAccounts::email_for_session(const std::string& token) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(token);
  if (found == sessions_.end()) return std::nullopt;
  return found->second;
}

void RelayAccounts::add_session(const std::string& token, const std::string& email) {
  std::lock_guard lock(mutex_);
  sessions_[token] = email;
  account_locked(email);
  save_locked();
}

void RelayAccounts::end_session(const std::string& token) {
  std::lock_guard lock(mutex_);
  sessions_.erase(token);
  save_locked();
}

void RelayAccounts::delete_account(const std::string& email) {
  std::lock_guard lock(mutex_);
  accounts_.erase(email);
  std::erase_if(sessions_, [&](const auto& session) { return session.second == email; });
  save_locked();
}

// `change` runs with the mutex held, so it must not call back into this object, and its reference
// must not be kept: delete_account and reset destroy accounts.
void RelayAccounts::with_account(const std::string& email, const std::function<void(Account&)>& change) {
  std::lock_guard lock(mutex_);
  change(account_locked(email));
  save_locked();
}

void RelayAccounts::set_quota(const std::optional<std::string>& email, Quota quota) {
  std::lock_guard lock(mutex_);
  if (email) {
    account_locked(*email).quota = quota;
  } else {
    // Later accounts take over only the limit and start with 0 used; existing ones get the given
    // count as well.
    default_daily_limit_ = quota.daily_limit;
    for (auto& [_, account] : accounts_) account.quota = quota;
  }
  save_locked();
}

// The request counter and the default limit stay as they are, so ids from before a reset do not
// come up again.
void RelayAccounts::reset() {
  std::lock_guard lock(mutex_);
  login_requests_.clear();
  sessions_.clear();
  accounts_.clear();
  save_locked();
}

// Replaces what is in memory with the file's content. state_file_ is set only after the first
// write has worked, so after a failure save_locked stays idle.
std::expected<void, std::string> RelayAccounts::keep_in_file(const std::filesystem::path& file, std::ostream* log) {
  std::lock_guard lock(mutex_);
  auto kept = read_kept_state(file, utc_now_text().substr(0, 10));
  if (!kept) return std::unexpected(kept.error());
  sessions_ = std::move(kept->sessions);
  accounts_ = std::move(kept->accounts);
  // Written at once: a file that cannot be written is said now, not after a login.
  std::string text = kept_state_text(sessions_, accounts_, utc_now_text().substr(0, 10));
  if (auto saved = replace_file(file, text); !saved) return std::unexpected(saved.error());
  state_file_ = file;
  save_log_ = log;
  saved_text_ = std::move(text);
  return {};
}

void RelayAccounts::save_locked() {
  if (!state_file_) return;
  std::string text = kept_state_text(sessions_, accounts_, utc_now_text().substr(0, 10));
  // Lets callers save after mere reads at no cost in writes. saved_text_ changes only after a
  // successful write, so a failed save still differs here and is tried again. The text holds the
  // day, so a new day alone can cause a write once accounts exist.
  if (text == saved_text_) return;
  if (auto saved = replace_file(*state_file_, text); !saved) {
    if (save_log_ != nullptr) *save_log_ << "[test-relay] " << saved.error() << std::endl;
    return;
  }
  saved_text_ = std::move(text);
}

// The reference stays valid while other accounts are added, as a std::map does not move its
// elements; it ends when the account is erased.
Account& RelayAccounts::account_locked(const std::string& email) {
  const auto found = accounts_.find(email);
  if (found != accounts_.end()) return found->second;
  Account& account = accounts_[email];
  account.email = email;
  account.quota.daily_limit = default_daily_limit_;
  return account;
}

}  // namespace tidemote::test_relay
