// The yardstick of the idle-cpu benchmark: a bare GTK + WebKitGTK window showing one
// continuous CSS transform animation, with WebKit's default settings.
//
//   idle-cpu-bare [--size N] [--file PAGE.html] [--compositing default|never|always]
//                 [--transparent] [--fake-idle SECONDS]
// --file shows another page instead; --compositing sets WebKit's hardware-acceleration
// policy; --transparent clears the window like the pet window; --fake-idle gives the
// page a stand-in bridge whose activity figures report that idle time (the pet page's
// long-idle states, measured without the program). It prints "mapped_ms <n> xid <id>" when
// the window appears and "load_finished_ms <n>" when the page has loaded, both since process
// start (bench/startup uses it as its yardstick too).
#include <time.h>
#include <unistd.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/process_clock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using tidemote::platform::gtk::milliseconds_since_process_start;

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; overflow: hidden; background: #fff; }
.spin { position: absolute; left: 30%; top: 30%; width: 40%; height: 40%; border-radius: 30%;
  background: #2E7D7B; animation: turn 6s linear infinite; }
@keyframes turn { to { transform: rotate(360deg); } }
</style></head><body><div class="spin"></div></body></html>)";

// A bridge that answers the pet page's start-up reads and its activity poll.
std::string fake_bridge_script(int idle_seconds) {
  std::string idle = std::to_string(idle_seconds);
  return "window.__SHELL__ = { core: { invoke(name) {\n"
         "  const answers = { get_activity_status: { idle_seconds: " +
         idle + ", mouse_idle_seconds: " + idle +
         ", keys_per_minute: 0, typing_now: false },\n"
         "    get_chat_history: [], get_settings: { ocean_sound: false }, get_nickname: '\u4e3b\u4eba',\n"
         "    get_relay_status: { is_mock_relay: true, memory_count: 0 }, log_frontend: null, log_bootstrap: null };\n"
         "  return name in answers ? Promise.resolve(answers[name]) : Promise.reject('unknown command ' + name);\n"
         "} }, event: { listen() { return Promise.resolve(() => {}); } } };\n";
}

gboolean on_map_event(GtkWidget* window, GdkEvent*, gpointer) {
  std::printf("mapped_ms %.1f xid %lu\n", milliseconds_since_process_start(),
              static_cast<unsigned long>(gdk_x11_window_get_xid(gtk_widget_get_window(window))));
  std::fflush(stdout);
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("load_finished_ms %.1f\n", milliseconds_since_process_start());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int size = 216;
  std::string file;
  std::string compositing = "default";
  bool transparent = false;
  int fake_idle = -1;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--size") && i + 1 < argc)
      size = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--file") && i + 1 < argc)
      file = argv[++i];
    else if (!std::strcmp(argv[i], "--compositing") && i + 1 < argc)
      compositing = argv[++i];
    else if (!std::strcmp(argv[i], "--transparent"))
      transparent = true;
    else if (!std::strcmp(argv[i], "--fake-idle") && i + 1 < argc)
      fake_idle = std::atoi(argv[++i]);
  }
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), size, size);
  gtk_window_set_title(GTK_WINDOW(window), "idle-cpu bare window");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  if (transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (fake_idle >= 0) {
    std::string script = fake_bridge_script(fake_idle);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  if (transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  if (compositing == "never") {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  } else if (compositing == "always") {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  }
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (file.empty()) {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  } else {
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri ? uri : "about:blank");
    g_free(uri);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
