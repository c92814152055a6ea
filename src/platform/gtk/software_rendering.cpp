/*
 * Sets defaults in this process's environment for its children to inherit; passing FALSE to
 * g_setenv leaves a variable that already exists unchanged.
 */
#include "platform/gtk/software_rendering.h"

#include <glib.h>

namespace tidemote::platform::gtk {

void prefer_one_software_rasterizer_thread() { g_setenv("LP_NUM_THREADS", "1", FALSE); }

void prefer_processor_painting() { g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE); }

void prefer_large_buffers_returned() { g_setenv("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072", FALSE); }

}  // namespace tidemote::platform::gtk
