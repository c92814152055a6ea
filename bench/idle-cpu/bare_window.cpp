// The yardstick of the idle-cpu benchmark: a bare GTK + WebKitGTK window showing one
// continuous CSS transform animation, with WebKit's default settings.
//
//   idle-cpu-bare [--size N] [--file PAGE.html] [--compositing default|never|always]
// --file shows another page instead (to try animation styles); --compositing sets
// WebKit's hardware-acceleration policy.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; overflow: hidden; background: #fff; }
.spin { position: absolute; left: 30%; top: 30%; width: 40%; height: 40%; border-radius: 30%;
  background: #2E7D7B; animation: turn 6s linear infinite; }
@keyframes turn { to { transform: rotate(360deg); } }
</style></head><body><div class="spin"></div></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  int size = 216;
  std::string file;
  std::string compositing = "default";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--size") && i + 1 < argc) size = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--file") && i + 1 < argc) file = argv[++i];
    else if (!std::strcmp(argv[i], "--compositing") && i + 1 < argc) compositing = argv[++i];
  }
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), size, size);
  gtk_window_set_title(GTK_WINDOW(window), "idle-cpu bare window");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  if (compositing == "never") {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  } else if (compositing == "always") {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  }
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
