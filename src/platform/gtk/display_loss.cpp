#include "platform/gtk/display_loss.h"

#include <gdk/gdkx.h>
#include <unistd.h>

namespace tidemote::platform::gtk {

struct DisplayLossWatch::Installed {
  std::function<void()> before_exit;
  XIOErrorHandler previous = nullptr;
};

namespace {

// Xlib's handler gets no data of its own: the watch hangs on the display GDK opened.
constexpr const char* watch_key = "tidemote-display-loss-watch";

int on_connection_lost(Display* display) {
  GdkDisplay* opened = gdk_display_get_default();
  const auto* watch =
      opened == nullptr
          ? nullptr
          : static_cast<const DisplayLossWatch::Installed*>(g_object_get_data(G_OBJECT(opened), watch_key));
  if (watch == nullptr || watch->previous == nullptr) ::_exit(1);
  watch->before_exit();
  // GDK's: it reports the lost display and ends the program.
  return watch->previous(display);
}

}  // namespace

DisplayLossWatch::DisplayLossWatch(std::function<void()> before_exit)
    : installed_(std::make_unique<Installed>(Installed{std::move(before_exit), nullptr})) {
  GdkDisplay* opened = gdk_display_get_default();
  if (opened == nullptr) return;
  g_object_set_data(G_OBJECT(opened), watch_key, installed_.get());
  installed_->previous = XSetIOErrorHandler(&on_connection_lost);
}

DisplayLossWatch::~DisplayLossWatch() {
  if (installed_->previous == nullptr) return;
  // A handler set after this one stays.
  if (const XIOErrorHandler current = XSetIOErrorHandler(installed_->previous); current != &on_connection_lost) {
    XSetIOErrorHandler(current);
  }
  if (GdkDisplay* opened = gdk_display_get_default()) g_object_set_data(G_OBJECT(opened), watch_key, nullptr);
}

}  // namespace tidemote::platform::gtk
