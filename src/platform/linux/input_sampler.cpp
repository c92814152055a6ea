// Pointer and keyboard state from X11, on a display connection of the sampler's own.
// The seam comes first: Xlib defines macros (Status, ...) that would clash with it.
#include "platform/os.h"

#include <X11/Xlib.h>

namespace tidemote::platform {

namespace {

class X11InputSampler final : public InputSampler {
 public:
  explicit X11InputSampler(Display* display) : display_(display) {}
  ~X11InputSampler() override { XCloseDisplay(display_); }
  X11InputSampler(const X11InputSampler&) = delete;
  X11InputSampler& operator=(const X11InputSampler&) = delete;

  Result<InputSnapshot> sample() override {
    Window root = DefaultRootWindow(display_);
    Window root_return = 0;
    Window child_return = 0;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, root, &root_return, &child_return, &root_x, &root_y, &window_x, &window_y, &mask)) {
      return std::unexpected(std::string("the pointer is on another screen"));
    }
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    InputSnapshot snapshot;
    snapshot.cursor_x = root_x;
    snapshot.cursor_y = root_y;
    for (char byte : keys) snapshot.any_key_down = snapshot.any_key_down || byte != 0;
    snapshot.any_button_down = (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) != 0;
    return snapshot;
  }

 private:
  Display* display_;
};

}  // namespace

Result<std::unique_ptr<InputSampler>> open_input_sampler() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::unexpected(std::string("cannot open the X display"));
  return std::make_unique<X11InputSampler>(display);
}

}  // namespace tidemote::platform
