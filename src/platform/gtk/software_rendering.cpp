#include "platform/gtk/software_rendering.h"

#include <glib.h>

namespace tidemote::platform::gtk {

void prefer_one_software_rasterizer_thread() { g_setenv("LP_NUM_THREADS", "1", FALSE); }

}  // namespace tidemote::platform::gtk
