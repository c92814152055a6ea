// The yardstick of the soak's bridge figure: one GTK window with one WebKitGTK view
// whose page posts to a script message handler that answers at once, nothing else.
//
// The page offers window.__SHELL__.core.invoke(name, args), which posts
// "name\nargs" to the handler and resolves with its answer, so the soak's own timing
// code runs here unchanged. The driver writes one line per script on standard input:
// the body of an async function as a JSON string. The page runs it and one JSON line
// comes back on standard output, {"ok":true,"value":...} or {"ok":false,"error":...}.
// "ready" is printed once the page has loaded; the program ends when its standard
// input closes.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* handler_name = "bare";

constexpr const char* page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>bare bridge</title><script>
window.__SHELL__ = { core: { invoke(name, args) {
  return window.webkit.messageHandlers.bare.postMessage(String(name) + "\n" + JSON.stringify(args ?? {}));
} } };
</script></head><body></body></html>)";

// Runs the body sent by the driver; errors come back as values.
constexpr const char* runner = R"(
try {
  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
  return { ok: true, value: await new AsyncFunction(JSON.parse(source))() };
} catch (error) {
  return { ok: false, error: String((error && error.stack) || error) };
})";

constexpr const char* reply_text = R"({"ok":true,"value":null})";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), reply_text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string json_text(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += *c;
    } else if (byte < 0x20) {
      out += ' ';
    } else {
      out += *c;
    }
  }
  return out + "\"";
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    print_line(std::string(R"({"ok":false,"error":)") + json_text(error != nullptr ? error->message : "failed") + "}");
    if (error != nullptr) g_error_free(error);
    return;
  }
  char* text = jsc_value_to_json(value, 0);
  print_line(text != nullptr ? text : R"({"ok":false,"error":"no result"})");
  g_free(text);
  g_object_unref(value);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
  if (status != G_IO_STATUS_NORMAL || line == nullptr) {
    g_free(line);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  g_strchomp(line);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "source", g_variant_new_string(line));
  g_free(line);
  webkit_web_view_call_async_javascript_function(view, runner, -1, g_variant_builder_end(&arguments), nullptr,
                                                 nullptr, nullptr, on_script_done, nullptr);
  return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  static bool started = false;
  if (started) return;
  started = true;
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, view);
  g_io_channel_unref(input);
  print_line("ready");
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 216, 216);
  gtk_window_set_title(GTK_WINDOW(window), "bare bridge");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + handler_name).c_str(),
                   G_CALLBACK(on_message), nullptr);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name, nullptr)) {
    std::fprintf(stderr, "bare-bridge: cannot register the message handler\n");
    return 1;
  }
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
