#pragma once
// When the X display goes away (its server ended, as at logout, or restarted), GDK's
// handler of the lost connection ends the program from inside Xlib at once: neither
// the event loop's end nor a signal comes first. A watch runs a task just before.
#include <functional>
#include <memory>

namespace tidemote::platform::gtk {

class DisplayLossWatch {
 public:
  // After gtk_init has opened the default display. `before_exit` runs on the thread
  // that found the connection lost, on several at once when more than one did.
  explicit DisplayLossWatch(std::function<void()> before_exit);
  ~DisplayLossWatch();
  DisplayLossWatch(const DisplayLossWatch&) = delete;
  DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

  struct Installed;

 private:
  std::unique_ptr<Installed> installed_;
};

}  // namespace tidemote::platform::gtk
