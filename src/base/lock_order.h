#pragma once
// The fixed nesting order of the application state's locks. Only these nestings
// exist (outer first): sync run > memory > sync status > relay. Every other lock is
// taken alone. Checked in every build type, so a wrong nesting shows up in tests, not as
// a deadlock on a user's desktop.
#include <cstdint>

namespace tidemote::base {

enum class LockRank : uint8_t {
  standalone = 0,  // never nested with another lock
  sync_run = 1,
  memory = 2,
  sync_status = 3,
  relay = 4,
};

namespace lock_order {
void acquiring(LockRank rank);
void released(LockRank rank);
// Whether taking `inner` while the thread holds `outer` is one of the allowed nestings.
bool is_allowed(LockRank outer, LockRank inner);
// Whether this thread holds any guarded lock now.
bool holds_any();
}  // namespace lock_order

}  // namespace tidemote::base
