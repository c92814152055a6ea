#pragma once
// The activity figures the pet page polls: idle seconds, typing, keys per minute.
#include <chrono>
#include <deque>

#include <nlohmann/json.hpp>

#include "state/activity_counters.h"

namespace tidemote::activity {

using Stamp = state::ActivityCounters::Stamp;

// Key presses older than a minute leave the window; one exactly a minute old stays.
inline constexpr auto key_window = std::chrono::seconds(60);
// A key within this long makes the user "typing now".
inline constexpr auto typing_window = std::chrono::seconds(5);

// Drops stamps from the front while they are older than now − 60 s; stops at the first
// one that is not.
void prune_key_window(std::deque<Stamp>& key_times, Stamp now);

// {"idle_seconds", "mouse_idle_seconds", "keys_per_minute", "typing_now"} at `now`.
// A stamp in the future (the clock was set back) counts as none.
nlohmann::ordered_json activity_status(const state::ActivityCounters& counters, Stamp now);

}  // namespace tidemote::activity
