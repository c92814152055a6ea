#pragma once
// Two small records that relay replies carry: the daily message quota (`Limits`)
// and the model's token counts for one reply (`Usage`). Every key is optional.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/json_value.h"

namespace tidemote::relay {

struct Limits {
  uint32_t daily_limit = 0;  // 0: the relay sent no quota
  uint32_t daily_used = 0;
  uint32_t remaining = 0;
  std::string reset_at;
  friend bool operator==(const Limits&, const Limits&) = default;
};

struct Usage {
  uint32_t prompt_tokens = 0;
  uint32_t completion_tokens = 0;
  uint32_t total_tokens = 0;
  friend bool operator==(const Usage&, const Usage&) = default;
};

base::ReadResult<Limits> read_limits(const base::JsonValue& value);
base::ReadResult<Limits> read_limits_json(std::string_view text);
base::ReadResult<Usage> read_usage(const base::JsonValue& value);
base::ReadResult<Usage> read_usage_json(std::string_view text);

// {daily_limit, daily_used, remaining, reset_at} and {prompt_tokens, completion_tokens, total_tokens}.
nlohmann::ordered_json limits_json(const Limits& limits);
nlohmann::ordered_json usage_json(const Usage& usage);
// The compact text of limits_json.
std::string write_limits_json(const Limits& limits);

}  // namespace tidemote::relay
