#pragma once
// A name for the calling thread, as the process tools show it (top -H, /proc/<pid>/task).

namespace tidemote::platform {

// Longer names are cut to the 15 bytes the kernel keeps.
void name_this_thread(const char* name);

}  // namespace tidemote::platform
