#pragma once
// The page side of the bridge (the script injected into our pages) and the way
// answers and events travel back into a page.
#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "platform/shell.h"

namespace tidemote::platform::gtk {

// The name of the script message handler (window.webkit.messageHandlers.<name>).
inline constexpr const char* bridge_handler_name = "tidemoteShell";
// Every served page lives under this origin.
inline constexpr std::string_view page_origin = "tidemote://localhost/";

// The user script that defines window.__SHELL__; `token` is the shell's per-run
// secret that every call carries, so frames of another origin cannot call in.
std::string bridge_script(const std::string& token);

// The script that hands one event to the page's dispatcher.
std::string event_delivery_script(const std::string& event, const std::string& payload_json);

// JSON text that cannot fail on invalid UTF-8 inside strings.
std::string to_json_text(const Json& value);

// The answer function of one call: callable once from any thread, never blocks;
// the answer reaches the page on the loop thread. A call dropped without an
// answer is answered with an error rather than left hanging.
std::function<void(bool ok, Json value)> make_responder(WebKitScriptMessageReply* reply, JSCContext* context);

}  // namespace tidemote::platform::gtk
