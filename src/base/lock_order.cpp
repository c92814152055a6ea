#include "base/lock_order.h"

#include <cstddef>
#include <iterator>

#include "base/rule_check.h"

namespace tidemote::base::lock_order {
namespace {

// Ranks this thread holds, innermost last. Nesting is at most four deep.
struct HeldLocks {
  LockRank ranks[8];
  std::size_t count = 0;
};
thread_local HeldLocks held;

}  // namespace

bool is_allowed(LockRank outer, LockRank inner) {
  // A whole sync run holds its own lock around every other one.
  if (outer == LockRank::sync_run) return inner != LockRank::sync_run;
  if (outer == LockRank::standalone || inner == LockRank::standalone) return false;
  return static_cast<int>(outer) < static_cast<int>(inner);
}

bool holds_any() { return held.count > 0; }

void acquiring(LockRank rank) {
  for (std::size_t i = 0; i < held.count; ++i) {
    check_rule(is_allowed(held.ranks[i], rank), "lock taken against the fixed nesting order");
  }
  if (held.count < std::size(held.ranks)) held.ranks[held.count] = rank;
  ++held.count;
}

void released(LockRank rank) {
  // Locks are released innermost first, except for moved guards; search from the top.
  const std::size_t tracked = held.count < std::size(held.ranks) ? held.count : std::size(held.ranks);
  for (std::size_t i = tracked; i-- > 0;) {
    if (held.ranks[i] == rank) {
      for (std::size_t j = i + 1; j < tracked; ++j) held.ranks[j - 1] = held.ranks[j];
      break;
    }
  }
  if (held.count > 0) --held.count;
}

}  // namespace tidemote::base::lock_order
