#pragma once
// A rule the program relies on for not deadlocking (the lock nesting order, no waiting
// on the loop thread with a lock held). Unlike assert it holds in every build type: a
// broken rule ends the program at once with its text and place, instead of a hang
// later on a user's desktop. The checks cost a comparison or two.
#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace tidemote::base {

inline void check_rule(bool holds, const char* rule, std::source_location where = std::source_location::current()) {
  if (holds) [[likely]]
    return;
  std::fprintf(stderr, "[tidemote] %s:%u: broken rule: %s\n", where.file_name(), static_cast<unsigned>(where.line()),
               rule);
  std::abort();
}

}  // namespace tidemote::base
