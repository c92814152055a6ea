#pragma once
// The test relay's memory extraction: a few plausible memory candidates found in
// the user's message by simple word cues (a wish for a new name, likes, where the
// user works or lives, plans, how they feel and when that is over).
#include <string>

#include <nlohmann/json.hpp>

namespace tidemote::test_relay {

// The "memories" list of an extraction reply for this message, in a natural order.
nlohmann::ordered_json extract_memories(const std::string& message);

}  // namespace tidemote::test_relay
