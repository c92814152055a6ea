#pragma once
// Where a bearer token may travel: over https to any host, and over plain http
// only to this machine (the local relay). Anywhere else in clear text it could be
// read on the way, so such a request goes out without it.
#include <string_view>

namespace tidemote::relay {

bool may_carry_bearer_token(std::string_view url);

}  // namespace tidemote::relay
