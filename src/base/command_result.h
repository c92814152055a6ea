#pragma once
// What a command answers: the result in the field order of its records, or
// the error text for the page.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace tidemote::base {

using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

}  // namespace tidemote::base
