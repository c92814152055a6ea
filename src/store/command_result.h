#pragma once
// What the store commands answer: the result in the field order of its records, or
// the error text for the page.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace tidemote::store {

using StoreCommandResult = std::expected<nlohmann::ordered_json, std::string>;

}  // namespace tidemote::store
