#pragma once
// Milliseconds since this process started (from the kernel's record of its start),
// so start-up figures include the time before main().
namespace tidemote::platform::gtk {

double milliseconds_since_process_start();

}  // namespace tidemote::platform::gtk
