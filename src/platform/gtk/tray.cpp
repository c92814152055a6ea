// The tray icon through AppIndicator (StatusNotifier). Without a StatusNotifier
// host or a session bus it shows nothing, which is not an error.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <system_error>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "platform/gtk/gtk_shell.h"

namespace tidemote::platform::gtk {

namespace {

// Serves both as the stem of the icon's file name and, if that file cannot be written, as an icon
// name to look up.
constexpr const char* tray_icon_name = "tidemote-tray";

}  // namespace

// The embedded icon is written to a private folder of the user's and handed to
// AppIndicator by its absolute path. (A theme path instead makes the library read
// past an array when no tray host runs.)
Result<std::string> GtkShell::write_tray_icon() {
  std::filesystem::path base;
  // A relative value is ignored, since the path handed on must be absolute: "run/user" falls
  // through to the temporary folder.
  if (const auto runtime = environment_("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
    base = *runtime;
  } else {
    base = temporary_folder(environment_);
  }
  // The user id keeps users of a shared temporary folder apart: user 1000 gets
  // "tidemote-1000-tray".
  const std::filesystem::path folder = base / ("tidemote-" + std::to_string(::getuid()) + "-tray");
  // A folder left by an earlier run is accepted here and examined below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create " + folder.string());
  }
  struct stat info {};
  // lstat looks at the name itself, so a symbolic link fails the directory test even when it
  // points to a folder.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return std::unexpected(folder.string() + " is not a folder of this user");
  }
  // The mask picks out the group and other bits: 0755 leaves 055 and is tightened to 0700, while
  // 0700 leaves 0 and needs no chmod.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(folder.string() + " is open to others");
  }
  const std::filesystem::path file = folder / (std::string(tray_icon_name) + ".png");
  // Renaming within one folder replaces the old icon in one step, so a reader does not find half a
  // file. The block below ends before the rename so that the stream is closed first.
  const std::filesystem::path temporary = folder / (std::string(tray_icon_name) + ".png.tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(context_.icon_png.data()),
              static_cast<std::streamsize>(context_.icon_png.size()));
    if (!out) return std::unexpected("cannot write " + temporary.string());
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) return std::unexpected("cannot write " + file.string() + ": " + error.message());
  return file.string();
}

// Called off the loop thread, it posts itself there and waits up to five seconds. The promise is
// shared because the task may run after the caller has given up; the tray is then still built,
// though the caller was told it failed.
Status GtkShell::build_tray(const TrayConfig& config) {
  if (!on_loop_thread()) {
    auto promise = std::make_shared<std::promise<Status>>();
    auto answer = promise->get_future();
    post([this, promise, config] { promise->set_value(build_tray(config)); });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      return std::unexpected(std::string("the event loop did not answer"));
    }
    return answer.get();
  }
  auto tray = std::make_shared<TrayConfig>(config);
  GtkWidget* menu = gtk_menu_new();
  for (const TrayItem& item : tray->items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    // The entry owns a copy of the id and frees it when it is destroyed.
    g_object_set_data_full(G_OBJECT(entry), "tidemote-item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer data) {
                       auto* shell = static_cast<GtkShell*>(data);
                       const auto* id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "tidemote-item-id"));
                       // The handler comes from the current tray at the time of the click. The
                       // local shared_ptr keeps that config alive while on_item runs, even if
                       // on_item builds a new tray.
                       auto current = shell->tray_;
                       if (current && current->on_item && id != nullptr) current->on_item(id);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);

  // The indicator is made once; later calls change only its title, menu and status. A failed icon
  // write is reported but does not stop the tray.
  if (indicator_ == nullptr) {
    const auto icon_file = write_tray_icon();
    if (!icon_file) std::fprintf(stderr, "[tidemote] tray icon: %s\n", icon_file.error().c_str());
    indicator_ = app_indicator_new("tidemote", icon_file ? icon_file->c_str() : tray_icon_name,
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  }
  app_indicator_set_title(indicator_, config.tooltip.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  tray_ = std::move(tray);
  return {};
}

#ifdef TIDEMOTE_TEST_CONTROL
nlohmann::json GtkShell::describe_tray_for_test() {
  if (indicator_ == nullptr) return nullptr;
  const char* icon = app_indicator_get_icon(indicator_);
  const char* theme_path = app_indicator_get_icon_theme_path(indicator_);
  // Either string may be null, which is turned into a JSON null rather than read as text.
  return {{"icon", icon != nullptr ? nlohmann::json(icon) : nlohmann::json(nullptr)},
          {"icon_theme_path", theme_path != nullptr ? nlohmann::json(theme_path) : nlohmann::json(nullptr)}};
}
#endif

}  // namespace tidemote::platform::gtk
