#pragma once
// A value behind its own mutex. A holder that leaves by an exception marks the
// lock as failed for the rest of the run; later takers get an error text instead
// of touching data that may be half-changed.
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

#include "base/lock_order.h"

namespace tidemote::base {

inline constexpr const char* poisoned_lock_text = "poisoned lock: another task failed inside";

template <typename T>
class Guarded {
 public:
  class Access {
   public:
    Access(Access&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Access& operator=(Access&&) = delete;
    ~Access() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
      lock_order::released(owner_->rank_);
    }
    T* operator->() const { return &owner_->value_; }
    T& operator*() const { return owner_->value_; }

   private:
    friend class Guarded;
    Access(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  explicit Guarded(LockRank rank, T value = T{}) : rank_(rank), value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The part, or poisoned_lock_text when a previous holder failed.
  std::expected<Access, std::string> lock() {
    lock_order::acquiring(rank_);
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) {
      lock.unlock();
      lock_order::released(rank_);
      return std::unexpected(std::string(poisoned_lock_text));
    }
    return Access(this, std::move(lock));
  }

  bool is_poisoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  LockRank rank_;
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace tidemote::base
