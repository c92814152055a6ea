#include "platform/gtk/page_bridge.h"

#include <atomic>
#include <memory>

namespace tidemote::platform::gtk {

namespace {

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

  function invoke(name, args) {
    var text;
    try {
      text = args === undefined || args === null ? "{}" : stringify(args);
    } catch (error) {
      return PromiseType.reject(String(error && error.message ? error.message : error));
    }
    if (typeof text !== "string") text = "{}";
    return send({ token: token, name: String(name), args: text }).then(function (reply) {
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

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Owns the pending reply until it is answered; the WebKit objects are touched on
// the loop thread only.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    if (!answered_.exchange(true)) {
      send(to_json_text({{"ok", false}, {"error", "the command ended without an answer"}}));
    } else {
      release();
    }
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(bool ok, const Json& value) {
    if (answered_.exchange(true)) return;  // a second answer is a caller's bug; the first one stands
    Json message = {{"ok", ok}};
    message[ok ? "value" : "error"] = value;
    send(to_json_text(message));
  }

 private:
  struct Delivery {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string text;
  };

  void send(std::string text) {
    auto* delivery = new Delivery{reply_, context_, std::move(text)};
    reply_ = nullptr;
    context_ = nullptr;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* item = static_cast<Delivery*>(data);
          JSCValue* value = jsc_value_new_string(item->context, item->text.c_str());
          webkit_script_message_reply_return_value(item->reply, value);
          g_object_unref(value);
          return G_SOURCE_REMOVE;
        },
        delivery,
        [](gpointer data) {
          auto* item = static_cast<Delivery*>(data);
          webkit_script_message_reply_unref(item->reply);
          g_object_unref(item->context);
          delete item;
        });
  }

  void release() {
    if (reply_ == nullptr) return;
    struct Held {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, new Held{reply_, context_},
        [](gpointer data) {
          auto* held = static_cast<Held*>(data);
          webkit_script_message_reply_unref(held->reply);
          g_object_unref(held->context);
          delete held;
        });
  }

  std::atomic<bool> answered_ = false;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

std::string bridge_script(const std::string& token) {
  std::string script(script_template);
  replace_all(script, "@HANDLER@", bridge_handler_name);
  replace_all(script, "@TOKEN@", token);
  return script;
}

std::string event_delivery_script(const std::string& event, const std::string& payload_json) {
  return "window.__SHELL_DELIVER__ && window.__SHELL_DELIVER__({\"event\":" + to_json_text(event) +
         ",\"payload\":" + payload_json + "});";
}

std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::function<void(bool ok, Json value)> make_responder(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto pending = std::make_shared<PendingReply>(reply, context);
  return [pending](bool ok, Json value) { pending->answer(ok, value); };
}

}  // namespace tidemote::platform::gtk
