/*
 * Registers a WebKitWebView subclass whose natural size equals its minimum, so the view asks its
 * container for no more than it needs.
 */
#include "platform/gtk/sizeless_web_view.h"

namespace tidemote::platform::gtk {

namespace {

struct SizelessWebView {
  WebKitWebView parent;
};

struct SizelessWebViewClass {
  WebKitWebViewClass parent_class;
};

// Peeking gives null until the class is loaded; a subclass instance guarantees that its parent
// class is.
GtkWidgetClass* web_view_class() { return GTK_WIDGET_CLASS(g_type_class_peek(WEBKIT_TYPE_WEB_VIEW)); }

void preferred_width(GtkWidget* widget, int* minimum, int* natural) {
  web_view_class()->get_preferred_width(widget, minimum, natural);
  *natural = *minimum;
}

void preferred_height(GtkWidget* widget, int* minimum, int* natural) {
  web_view_class()->get_preferred_height(widget, minimum, natural);
  *natural = *minimum;
}

void class_init(gpointer klass, gpointer) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->get_preferred_width = preferred_width;
  widget_class->get_preferred_height = preferred_height;
}

}  // namespace

// The static registers the type on the first call only, as a type name can be registered just once
// per process.
GType sizeless_web_view_get_type() {
  static const GType type =
      g_type_register_static_simple(WEBKIT_TYPE_WEB_VIEW, "TidemoteSizelessWebView", sizeof(SizelessWebViewClass),
                                    class_init, sizeof(SizelessWebView), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace tidemote::platform::gtk
