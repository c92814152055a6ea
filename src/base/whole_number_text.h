#pragma once
// A floating-point number printed without decimals for the audit lines.
#include <string>

namespace tidemote::base {

// The nearest whole number, halves to the even one, with all its digits however
// large the number (1e63 is 64 digits, the largest double 309); "-0" prints as "0".
std::string whole_number_text(double value);

}  // namespace tidemote::base
