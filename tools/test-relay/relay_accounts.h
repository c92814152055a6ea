#pragma once
// The test relay's accounts: e-mail-link logins that confirm themselves after a
// moment, bearer sessions, the daily message quota and one revisioned cloud state
// per account.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace tidemote::test_relay {

struct Quota {
  uint32_t daily_limit = 50;
  uint32_t daily_used = 0;
};

struct CloudState {
  uint64_t revision = 0;
  std::string updated_at;
  nlohmann::json state = nlohmann::json::object();
};

struct Account {
  std::string email;
  Quota quota;
  CloudState cloud;
};

struct LoginTicket {
  std::string request_id;
  std::string poll_token;
  int expires_in = 600;
};

struct PollOutcome {
  std::string status;  // "pending", "confirmed", "used" or "expired"
  std::optional<std::string> session_token;
  std::string email;
};

class RelayAccounts {
 public:
  // Without a delay, a login waits for confirm().
  RelayAccounts(uint32_t default_daily_limit, std::optional<std::chrono::milliseconds> confirm_delay);

  LoginTicket request_link(const std::string& email);
  PollOutcome poll(const std::string& request_id, const std::string& poll_token);
  // Marks a login as clicked: the named one, or the newest unused one. False when none.
  bool confirm(const std::optional<std::string>& request_id);

  // The account e-mail of a bearer session, when the session exists.
  std::optional<std::string> email_for_session(const std::string& token);
  void add_session(const std::string& token, const std::string& email);
  void end_session(const std::string& token);
  void delete_account(const std::string& email);

  // Runs `change` on the account under the lock; creates the account when missing.
  void with_account(const std::string& email, const std::function<void(Account&)>& change);
  // Sets the quota of one account, or of every account and of new ones.
  void set_quota(const std::optional<std::string>& email, Quota quota);
  void reset();

  // From now on sessions and accounts live in `file` too, starting from what it holds
  // (nothing when it does not exist yet); it is written at once and replaced on every
  // change. A later failed save is reported to `log` and tried again with the next change.
  std::expected<void, std::string> keep_in_file(const std::filesystem::path& file, std::ostream* log);

 private:
  struct LoginRequest {
    std::string poll_token;
    std::string email;
    std::chrono::steady_clock::time_point created;
    bool used = false;
    bool clicked = false;
  };
  Account& account_locked(const std::string& email);
  void save_locked();
  std::string random_text(int length);

  std::mutex mutex_;
  uint32_t default_daily_limit_;
  std::optional<std::chrono::milliseconds> confirm_delay_;
  std::string newest_request_;
  std::mt19937_64 random_;
  uint64_t next_request_ = 1;
  std::map<std::string, LoginRequest> login_requests_;
  std::map<std::string, std::string> sessions_;  // token -> e-mail
  std::map<std::string, Account> accounts_;      // e-mail -> account
  std::optional<std::filesystem::path> state_file_;
  std::ostream* save_log_ = nullptr;
  std::string saved_text_;
};

// "YYYY-MM-DDT00:00:00Z" of the next UTC midnight: when the daily quota resets.
std::string next_quota_reset();
// The current UTC time, "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_now_text();
// {daily_limit, daily_used, remaining, reset_at}
nlohmann::ordered_json limits_json(const Quota& quota);

}  // namespace tidemote::test_relay
