#pragma once
// Writing a whole buffer to an open file, through short writes and interruptions.
#include <string_view>

namespace tidemote::base {

// 0 when every byte went out, else the errno of the failed write.
int write_all(int descriptor, std::string_view bytes);

}  // namespace tidemote::base
