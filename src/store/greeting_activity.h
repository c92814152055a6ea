#pragma once
// The user's last input as the greeting scheduler sees it: a local time text in the
// greeting state (saved with the state's next save, not by this).
#include <string>

#include "store/greeting_state.h"

namespace tidemote::store {

inline void note_activity_time(GreetingState& greeting, std::string local_time_text) {
  greeting.last_activity_at = std::move(local_time_text);
}

}  // namespace tidemote::store
