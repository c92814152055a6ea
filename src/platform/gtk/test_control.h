#pragma once
// Test-only control channel, built into tidemote-testable and never into the
// shipped program: a unix socket (path from TIDEMOTE_TEST_CONTROL_SOCKET) over which
// a desktop test sends one JSON request per line and gets one JSON answer per line:
//   {"op":"eval","window":"main","script":"return document.title"}  → {"ok":true,"value":...}
//   {"op":"windows"}                                                → {"ok":true,"value":[{label,xid,...}]}
//   {"op":"emit","event":"name","payload":...}                      → {"ok":true,"value":null}
//   {"op":"show"|"hide"|"close","window":"settings"}  ("close" is a window manager's close request)
//   {"op":"tray","tooltip":"…","items":[{"id":"quit","text":"退出"}]}  → builds the tray
//   {"op":"window_call","window":"main","call":"set_ignore_cursor_events","value":true}
//        a Window operation of the seam made from the control thread (not the loop thread)
//   {"op":"exit","code":0}                                          → {"ok":true,"value":null}
//        answered before the exit is asked for, so the answer is on the socket when the program ends
// "script" is the body of an async function; its (awaited) result comes back as JSON.
// Each connection is served on its own: a request that waits holds up no other one.
#include <memory>
#include <string>

namespace tidemote::platform::gtk {

class GtkShell;

class TestControl {
 public:
  virtual ~TestControl() = default;
};

std::unique_ptr<TestControl> start_test_control(GtkShell& shell, const std::string& socket_path);

}  // namespace tidemote::platform::gtk
