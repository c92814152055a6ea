/*
 * Carries calls from a page into the shell, and answers and events back out. bridge_script fills
 * in the template that gives the page its calling functions, and each call leaves the page as one
 * line-separated text. make_responder wraps WebKit's pending reply in a shared PendingReply, which
 * turns the first answer into JSON text and returns it on the loop thread, where the page script
 * resolves or rejects its promise. Events take the other way: event_delivery_script builds a
 * script that calls the page's dispatcher directly.
 */
#include "platform/gtk/page_bridge.h"

#include <atomic>
#include <memory>
#include <utility>

namespace tidemote::platform::gtk {

namespace {

// The script installs itself once, in the top frame only, and keeps its own references to
// postMessage, JSON and Promise, so a page that later replaces those globals does not change the
// bridge. listen stores the handler before the shell confirms, so an event arriving in between is
// not lost, and takes it out again if the call fails.
constexpr std::string_view script_template = R"JS((function () {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__SHELL__")) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers["@HANDLER@"];
  if (!channel) return;
  var token = "@TOKEN@";
  var send = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseType = Promise;

  // A call travels as one text, "token\nname\nargs": cheaper to carry than an object.
  function invoke(name, args) {
    var text;
    name = String(name);
    if (name.indexOf("\n") !== -1) return PromiseType.reject("malformed bridge call");
    try {
      text = args === undefined || args === null ? "{}" : stringify(args);
    } catch (error) {
      return PromiseType.reject(String(error && error.message ? error.message : error));
    }
    if (typeof text !== "string") text = "{}";
    return send(token + "\n" + name + "\n" + text).then(function (reply) {
      var answer = parse(reply);
      if (answer.ok) return answer.value === undefined ? null : answer.value;
      throw answer.error;
    });
  }

  var listeners = new Map();
  var nextHandlerId = 1;

  function listen(event, handler) {
    if (typeof handler !== "function") return PromiseType.reject("the handler must be a function");
    event = String(event);
    var id = nextHandlerId++;
    var forEvent = listeners.get(event);
    if (!forEvent) {
      forEvent = new Map();
      listeners.set(event, forEvent);
    }
    forEvent.set(id, handler);
    return invoke("plugin:event|listen", { event: event, handler: id }).then(function () {
      return function unlisten() {
        var current = listeners.get(event);
        if (!current || !current.delete(id)) return PromiseType.resolve();
        return invoke("plugin:event|unlisten", { event: event, eventId: id }).then(
          function () {},
          function () {}
        );
      };
    }, function (error) {
      forEvent.delete(id);
      throw error;
    });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: String(event), payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", {
      target: target, event: String(event), payload: payload === undefined ? null : payload
    });
  }

  function deliver(message) {
    var forEvent = listeners.get(message.event);
    if (!forEvent) return;
    Array.from(forEvent).forEach(function (entry) {
      try {
        entry[1]({ event: message.event, id: entry[0], payload: message.payload });
      } catch (error) {
        console.error(error);
      }
    });
  }

  Object.defineProperty(window, "__SHELL_DELIVER__", { value: deliver });
  Object.defineProperty(window, "__SHELL__", {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen, emit: emit, emitTo: emitTo })
    })
  });
})();
)JS";

// The search resumes after the inserted text, so a replacement containing `from` is not replaced
// again: "a" to "aa" turns "aba" into "aabaa" and stops. `from` must not be empty, as an empty
// text is found at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The reply text: the value is written straight into it, never copied first.
std::string reply_text(bool ok, const Json& value) {
  // These keys are the ones the page script reads: a false `ok` with "busy" gives
  // {"ok":false,"error":"busy"}, and the promise rejects with "busy".
  std::string text = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  text += to_json_text(value);
  text += '}';
  return text;
}

// c_str() cannot cut the reply short, because JSON text writes a null character inside a string as
// an escape.
void return_reply(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void release_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

// Owns the pending reply until it is answered; the WebKit objects are touched on
// the loop thread only. An answer given on the loop thread (most calls) goes back
// at once; one from a worker travels through the loop.
class PendingReply {
 public:
  // Taking references here lets the reply and its context outlive the signal handler that received
  // them.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  // Runs when the last copy of the responder goes away; the exchange keeps an already answered
  // call from being answered twice.
  ~PendingReply() {
    if (!answered_.exchange(true)) send(reply_text(false, "the command ended without an answer"));
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Threads may race here: the exchange lets exactly one through to send, which is why the two
  // pointers need no lock.
  void answer(bool ok, const Json& value) {
    if (answered_.exchange(true)) return;  // a second answer is a caller's bug; the first one stands
    send(reply_text(ok, value));
  }

 private:
  struct Delivery {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string text;
  };

  // True only while the calling thread owns the default context, so an answer given before the
  // loop runs is queued, even on the main thread.
  static bool on_loop_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

  // Both pointers move out of the object first, so a queued delivery does not depend on this
  // object, which may be in its destructor.
  void send(std::string text) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    if (on_loop_thread()) {
      return_reply(reply, context, text);
      release_reply(reply, context);
      return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* item = static_cast<Delivery*>(data);
          return_reply(item->reply, item->context, item->text);
          return G_SOURCE_REMOVE;
        },
        new Delivery{reply, context, std::move(text)},
        [](gpointer data) {
          // The references are dropped when the source is destroyed, so they are released even if
          // it never got to run.
          auto* item = static_cast<Delivery*>(data);
          release_reply(item->reply, item->context);
          delete item;
        });
  }

  std::atomic<bool> answered_ = false;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

// The token lands unescaped inside a quoted script string and ahead of the first line break of
// each call, so it must hold no quote, backslash or line break.
std::string bridge_script(const std::string& token) {
  std::string script(script_template);
  replace_all(script, "@HANDLER@", bridge_handler_name);
  replace_all(script, "@TOKEN@", token);
  return script;
}

// The payload must already be JSON text, as it is inserted unchanged. The leading test makes the
// script do nothing in a page without the dispatcher.
std::string event_delivery_script(const std::string& event, const std::string& payload_json) {
  return "window.__SHELL_DELIVER__ && window.__SHELL_DELIVER__({\"event\":" + to_json_text(event) +
         ",\"payload\":" + payload_json + "});";
}

std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// std::function needs a copyable target, so its copies share one PendingReply; dropping the last
// of them triggers the error answer.
std::function<void(bool ok, Json value)> make_responder(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto pending = std::make_shared<PendingReply>(reply, context);
  return [pending](bool ok, const Json& value) { pending->answer(ok, value); };
}

}  // namespace tidemote::platform::gtk
