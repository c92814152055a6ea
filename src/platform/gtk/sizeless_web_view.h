#pragma once
// A web view that asks its window for no size of its own.
#include <webkit2/webkit2.h>

namespace tidemote::platform::gtk {

// The type of a WebKitWebView whose natural size is its minimum (none). A plain web
// view's natural size is its page's laid-out size, and a window that cannot be resized
// takes its content's natural size as its smallest and largest: a page laid out for a
// larger window (the page is re-laid out when the text scale changes) would then hold
// the window at that size, whatever size it is given later.
GType sizeless_web_view_get_type();

}  // namespace tidemote::platform::gtk
