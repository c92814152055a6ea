// Pointer position and key presses from X11, on a display connection of the sampler's own.
// Key presses come from XInput2 raw key events where the server offers them: they
// arrive for every press, whatever window has the focus, without reading input
// devices (no root), and a tap shorter than the polling pause is not lost. Without
// XInput2 the keymap is polled and a key counts when it is found down anew.
// The seam comes first: Xlib defines macros (Status, ...) that would clash with it.
#include "platform/os.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <bitset>
#include <cstring>

namespace tidemote::platform {

namespace {

using KeySet = std::bitset<256>;  // by X key code

// Subscribes the root window to raw key presses of the master keyboards; false
// when the server has no XInput 2.0. Asks for 2.2: a 2.0 client gets no raw events
// while another program (a menu, a game, a remote desktop) grabs the keyboard.
bool select_raw_key_presses(Display* display, int& opcode) {
  int event = 0;
  int error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
  int major = 2;
  int minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2) return false;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XIEventMask mask;
  mask.deviceid = XIAllMasterDevices;
  mask.mask_len = sizeof bits;
  mask.mask = bits;
  XISetMask(bits, XI_RawKeyPress);
  if (XISelectEvents(display, DefaultRootWindow(display), &mask, 1) != Success) return false;
  XSync(display, False);
  return true;
}

class X11InputSampler final : public InputSampler {
 public:
  X11InputSampler(Display* display, bool prefer_xinput2) : display_(display) {
    raw_events_ = prefer_xinput2 && select_raw_key_presses(display_, xinput_opcode_);
    if (!raw_events_) down_before_ = keys_down();
  }
  ~X11InputSampler() override { XCloseDisplay(display_); }
  X11InputSampler(const X11InputSampler&) = delete;
  X11InputSampler& operator=(const X11InputSampler&) = delete;

  Result<CursorPosition> cursor_position() override {
    Window root_return = 0;
    Window child_return = 0;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root_return, &child_return, &root_x, &root_y, &window_x,
                       &window_y, &mask)) {
      return std::unexpected(std::string("the pointer is on another screen"));
    }
    return CursorPosition{root_x, root_y};
  }

  uint32_t keys_pressed() override {
    if (raw_events_) return static_cast<uint32_t>(drain_raw_presses().count());
    const KeySet down = keys_down();
    const KeySet pressed = down & ~down_before_;
    down_before_ = down;
    return static_cast<uint32_t>(pressed.count());
  }

  std::string_view key_source() const override { return raw_events_ ? "xinput2" : "keymap"; }

 private:
  KeySet drain_raw_presses() {
    KeySet pressed;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != xinput_opcode_) continue;
      if (!XGetEventData(display_, cookie)) continue;
      if (cookie->evtype == XI_RawKeyPress) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        // A key held down repeats; only the first press counts.
        if ((raw->flags & XIKeyRepeat) == 0 && raw->detail >= 0 && raw->detail < 256) pressed.set(raw->detail);
      }
      XFreeEventData(display_, cookie);
    }
    return pressed;
  }

  KeySet keys_down() {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    KeySet down;
    for (std::size_t code = 0; code < 256; ++code) {
      if ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1) down.set(code);
    }
    return down;
  }

  Display* display_;
  bool raw_events_ = false;
  int xinput_opcode_ = 0;
  KeySet down_before_;
};

}  // namespace

Result<std::unique_ptr<InputSampler>> open_input_sampler(bool prefer_xinput2) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::unexpected(std::string("cannot open the X display"));
  return std::make_unique<X11InputSampler>(display, prefer_xinput2);
}

}  // namespace tidemote::platform
