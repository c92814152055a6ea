// Xlib (through gdkx.h) defines a Status macro; take it first and drop the macro.
#ifdef TIDEMOTE_TEST_CONTROL
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#undef Status
#endif

#include "platform/gtk/gtk_shell.h"

#include <csignal>
#include <cstdio>
#include <future>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "context/asset_lookup.h"
#include "context/page_policy.h"
#include "context/shell_command_router.h"
#include "context/shell_permissions.h"
#include "platform/gtk/gtk_shell_window.h"
#include "platform/gtk/page_bridge.h"

namespace tidemote::platform::gtk {

namespace {

// serve_page_request matches addresses against page_origin, not this name, so the two must agree:
// a request outside page_origin is answered as not found.
constexpr const char* page_scheme = "tidemote";

// Gives 48 hex digits from 24 random bytes, high half first: byte 0xA7 adds `a` (0xA7 >> 4 is 10),
// then `7` (0xA7 & 15).
std::string random_token(const RandomSource& random) {
  unsigned char bytes[24] = {};
  if (auto status = random(bytes); !status) {
    std::fprintf(stderr, "[tidemote] no random bytes for the bridge token: %s\n", status.error().c_str());
    std::abort();  // a guessable token would let any frame call in; refuse to run instead
  }
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += digits[byte >> 4];
    token += digits[byte & 15];
  }
  return token;
}

// An empty picture leaves the default icon alone. The pixbuf belongs to the loader, and GTK takes
// its own reference, so releasing the loader at the end does not lose the icon.
void set_default_icon(std::span<const unsigned char> png) {
  if (png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) && gdk_pixbuf_loader_close(loader, &error)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  } else {
    // Running without a default icon is fine.
    if (error != nullptr) g_error_free(error);
    // GdkPixbufLoader warns when it is released unclosed. Closing it again does nothing if the
    // failed step already closed it.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

// Whether the program was started with the signal ignored: nothing in it sets these
// before the loop runs.
bool ignored(int number) {
  // With no new action given, sigaction only reads the current one. A failed read counts as not
  // ignored, so the handler is then installed.
  struct sigaction current {};
  return ::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Only runs the task. Deleting it is left to the destroy callback that `post` registers with the
// source.
void run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
}

}  // namespace

// Members initialize in the header's order, so random_ is ready when the token is drawn from it.
// display_loss_ is declared last and so destroyed first among the members, before the hooks and
// mutex its task uses.
GtkShell::GtkShell(const context::AppContext& context, ShellHooks hooks, RandomSource random, Environment environment)
    : context_(context),
      hooks_(std::move(hooks)),
      random_(std::move(random)),
      environment_(std::move(environment)),
      loop_thread_(std::this_thread::get_id()),
      bridge_token_(random_token(random_)),
      display_loss_(std::make_unique<DisplayLossWatch>([this] {
        // Threads waiting for posted work are released before the exit hook runs, so the hook can
        // join them. run and end_by_signal keep the same order.
        loop_ending();
        if (hooks_.on_exit) hooks_.on_exit(*this);
      })) {
  // Pages keep nothing between runs: no cookies, no storage on disk.
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new_ephemeral();
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  // WebKit takes this setting only before the context has started a web process, so it comes ahead
  // of any window.
  webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The context keeps a bare pointer to this shell and calls it for each page request, so the
  // shell must not move or go away while pages can still load.
  webkit_web_context_register_uri_scheme(web_context_, page_scheme, &GtkShell::serve_page, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
  set_default_icon(context_.icon_png);
}

GtkShell::~GtkShell() {
  // Destroying a window runs its destroy handler, which erases it from windows_ under the mutex.
  // Walking a copy keeps the iteration valid and the mutex free.
  for (auto& window : windows()) {
    if (window->alive()) gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
  }
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

// Must run on the constructing thread: from another, build_window would post to a loop that is not
// running yet and give up after five seconds. Windows built before a failure stay open.
Status GtkShell::create_configured_windows() {
  for (const WindowConfig& config : context_.windows) {
    if (auto built = build_window(config); !built) return std::unexpected(built.error());
  }
  return {};
}

int GtkShell::run() {
  // Posted rather than called, so the hook runs inside the loop and a failed setup has a running
  // loop to quit; run then returns 1 unless a later request changes the code.
  post([this] {
    if (!hooks_.setup) return;
    if (auto status = hooks_.setup(*this); !status) {
      std::fprintf(stderr, "[tidemote] setup failed: %s\n", status.error().c_str());
      request_exit(1);
    }
  });
  // One ignored at the start (nohup, a background job) stays ignored, as shells leave it.
  if (!ignored(SIGHUP)) g_unix_signal_add(SIGHUP, &GtkShell::on_end_signal<SIGHUP>, this);
  if (!ignored(SIGINT)) g_unix_signal_add(SIGINT, &GtkShell::on_end_signal<SIGINT>, this);
  if (!ignored(SIGTERM)) g_unix_signal_add(SIGTERM, &GtkShell::on_end_signal<SIGTERM>, this);
  running_ = true;
  gtk_main();
  running_ = false;
  loop_ending();
  if (hooks_.on_exit) hooks_.on_exit(*this);
  return exit_code_.load();
}

// GLib passes the callback a single pointer, taken by the shell, so the signal number is a
// template argument. The loop makes the call, not the raw signal handler, so locking and running
// hooks is allowed.
template <int Number>
gboolean GtkShell::on_end_signal(gpointer self) {
  static_cast<GtkShell*>(self)->end_by_signal(Number);
  return G_SOURCE_REMOVE;
}

// Testing the flag and storing the listener under one lock leaves no gap in which loop_ending
// could miss it. Once the loop has ended, the listener runs at once on the calling thread.
void GtkShell::on_loop_end(std::function<void()> listener) {
  {
    std::lock_guard lock(loop_end_mutex_);
    if (!loop_ended_) {
      loop_end_listeners_.push_back(std::move(listener));
      return;
    }
  }
  listener();
}

// The first caller flips the flag and takes the whole list; later ones return at once, perhaps
// while those listeners still run.
void GtkShell::loop_ending() {
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(loop_end_mutex_);
    if (loop_ended_) return;
    loop_ended_ = true;
    listeners.swap(loop_end_listeners_);
  }
  // Called without the lock, so a listener may itself call on_loop_end without deadlock.
  for (const auto& listener : listeners) listener();
}

// gtk_main does not return on this path, so the closing steps of run are repeated here and
// exit_code_ plays no part.
void GtkShell::end_by_signal(int number) {
  loop_ending();
  if (hooks_.on_exit) hooks_.on_exit(*this);
  // Whoever sent the signal sees the program end by it, as without this handler.
  std::signal(number, SIG_DFL);
  std::raise(number);
}

std::shared_ptr<Window> GtkShell::get_window(const std::string& label) { return find_window(label); }

// The returned reference keeps the window object alive even if it leaves the map meanwhile. Its
// GTK window may still be gone, so callers check alive().
std::shared_ptr<GtkShellWindow> GtkShell::find_window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

// A snapshot in label order, taken so that callers can run page or window code without holding the
// mutex.
std::vector<std::shared_ptr<GtkShellWindow>> GtkShell::windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<GtkShellWindow>> all;
  for (const auto& [label, window] : windows_) all.push_back(window);
  return all;
}

// Picks the first by label, not by age. A window inside create() is already in the map but has no
// view yet, so it cannot be chosen as its own relation.
std::shared_ptr<GtkShellWindow> GtkShell::first_page_window() {
  for (const auto& window : windows()) {
    if (window->alive() && window->web_view() != nullptr) return window;
  }
  return nullptr;
}

// Each window decides for itself: it starts only if it is waiting and `related` is the very object
// it waits on.
void GtkShell::start_loads_waiting_on(const GtkShellWindow& related) {
  for (const auto& window : windows()) window->start_load_waiting_on(related);
}

// An absent label is fine. build_window and the destroy handler hold their own reference
// meanwhile, so the window's destructor does not run under this mutex.
void GtkShell::window_destroyed(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  windows_.erase(label);
}

Result<std::shared_ptr<Window>> GtkShell::build_window(const WindowConfig& config) {
  if (!on_loop_thread()) {
    // Shared because a std::function must be copyable and because the task can outlive the wait:
    // after a timeout the window may still be built later, with its result unread.
    auto promise = std::make_shared<std::promise<Result<std::shared_ptr<Window>>>>();
    auto answer = promise->get_future();
    post([this, promise, config] { promise->set_value(build_window(config)); });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      return std::unexpected(std::string("the event loop did not answer"));
    }
    return answer.get();
  }
  if (config.label.empty()) return std::unexpected(std::string("a window needs a label"));
  // Builds happen only on the loop thread, so no other one can take the label between this check
  // and the insertion below.
  if (find_window(config.label) != nullptr) {
    return std::unexpected("a window with the label `" + config.label + "` already exists");
  }
  // Signal handlers call shared_from_this, so a shared_ptr must own the window before create()
  // connects them.
  auto window = std::make_shared<GtkShellWindow>(*this, config);
  {
    std::lock_guard lock(windows_mutex_);
    windows_[config.label] = window;
  }
  if (auto status = window->create(); !status) {
    // The window was entered before create() so that it can be found by label from the start; a
    // failed one must free its label again.
    window_destroyed(config.label);
    return std::unexpected(status.error());
  }
  return std::shared_ptr<Window>(window);
}

// The payload becomes text on the calling thread, so the task holds nothing of the caller's.
// Success means queued, not received: with no listener the event is dropped.
Status GtkShell::emit(const std::string& event, const Json& payload) {
  std::string payload_json = to_json_text(payload);
  post([this, event, payload_json = std::move(payload_json)] { deliver_event(event, payload_json, ""); });
  return {};
}

Status GtkShell::emit_or_keep(const std::string& event, const Json& payload) {
  std::string payload_json = to_json_text(payload);
  // Whether anyone listens is decided on the loop thread, which also owns kept_events_. One live
  // listener is enough for normal delivery to all that listen.
  post([this, event, payload_json = std::move(payload_json)] {
    for (const auto& window : windows()) {
      if (window->alive() && window->listens_to(event)) {
        deliver_event(event, payload_json, "");
        return;
      }
    }
    // One payload is kept per event, the latest: 1 then 2 emitted before anyone listens leaves
    // only 2.
    kept_events_[event] = payload_json;
  });
  return {};
}

// The first window to listen gets the kept payload, and it alone. The entry is erased before
// delivery, so it is handed out once.
void GtkShell::listener_added(const std::string& label, const std::string& event) {
  const auto kept = kept_events_.find(event);
  if (kept == kept_events_.end()) return;
  const std::string payload_json = std::move(kept->second);
  kept_events_.erase(kept);
  deliver_event(event, payload_json, label);
}

// An empty only_label means every window. Naming a window does not force delivery: it must still
// be alive and listening.
void GtkShell::deliver_event(const std::string& event, const std::string& payload_json, const std::string& only_label) {
  const std::string script = event_delivery_script(event, payload_json);
  for (const auto& window : windows()) {
    if (!only_label.empty() && window->label() != only_label) continue;
    if (window->alive() && window->listens_to(event)) window->evaluate_script(script);
  }
}

// Callable from any thread. The default priority replaces the lower idle one, so tasks do not wait
// behind redraws. GLib frees the heap copy after the run, or when the source is dropped unrun.
void GtkShell::post(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        run_task(data);
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkShell::request_exit(int code) {
  // Stored before the quit is posted, so run reads it after the loop ends. A later request
  // overwrites it.
  exit_code_ = code;
  post([] {
    // Quitting with no loop running is an error in GTK. A request made before run stays queued and
    // ends the loop soon after it starts.
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

namespace {

// The shell's windows, listeners and event delivery as the shell-command router sees them.
class GtkShellCommandHost final : public ShellCommandHost {
 public:
  explicit GtkShellCommandHost(GtkShell& shell) : shell_(shell) {}
  std::shared_ptr<Window> find_window(const std::string& label) override {
    auto window = shell_.find_window(label);
    // A window whose GTK side is gone counts as missing to the router, though window_labels lists
    // whatever is in the map.
    if (window == nullptr || !window->alive()) return nullptr;
    return window;
  }
  std::vector<std::string> window_labels() override {
    std::vector<std::string> labels;
    for (const auto& window : shell_.windows()) labels.push_back(window->label());
    return labels;
  }
  void add_listener(const std::string& window_label, const std::string& event, int64_t handler) override {
    if (auto window = shell_.find_window(window_label)) {
      // Registration comes first: deliver_event skips windows that do not listen, so the kept
      // payload would otherwise be erased and lost.
      window->add_listener(event, handler);
      shell_.listener_added(window_label, event);
    }
  }
  void remove_listener(const std::string& window_label, const std::string& event, int64_t handler) override {
    if (auto window = shell_.find_window(window_label)) window->remove_listener(event, handler);
  }
  void deliver_event(const std::string& event, const Json& payload, const std::string& only_label) override {
    shell_.deliver_event(event, to_json_text(payload), only_label);
  }

 private:
  GtkShell& shell_;
};

}  // namespace

void GtkShell::dispatch(Invocation invocation) {
  auto caller = find_window(invocation.window_label);
  if (caller == nullptr) {
    invocation.respond(false, std::string("the calling window no longer exists"));
    return;
  }
  // Shell commands are matched first, so the program's own hook never sees a call bearing one of
  // their names.
  if (context::is_shell_command(invocation.name)) {
    GtkShellCommandHost host(*this);
    context::route_shell_command(host, invocation);
    return;
  }
  // Copied beforehand so that the not-found answer does not depend on what the hook leaves in the
  // invocation. A hook returning true owes the page its answer.
  const std::string name = invocation.name;
  auto respond = invocation.respond;
  if (!hooks_.dispatch || !hooks_.dispatch(*this, invocation)) {
    respond(false, "Command " + name + " not found");
  }
}

void GtkShell::serve_page(WebKitURISchemeRequest* request, void* shell) {
  static_cast<GtkShell*>(shell)->serve_page_request(request);
}

// Each path finishes the request exactly once, with an error or a response; a path that did
// neither would leave the page waiting.
void GtkShell::serve_page_request(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto not_found = [&] {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page at %s", uri == nullptr ? "" : uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (uri == nullptr || !std::string_view(uri).starts_with(page_origin)) {
    not_found();
    return;
  }
  // Splits off query and fragment and decodes percent escapes, so `/a%20b.png?v=1` is looked up as
  // `/a b.png`.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) {
    not_found();
    return;
  }
  // Copied, since the text belongs to `parsed`, released next.
  const std::string path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  auto bytes = context::find_asset(context_.assets, path);
  if (!bytes) {
    not_found();
    return;
  }
  const std::string content_type = context::content_type_for(path);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (content_type.starts_with("text/html")) {
    auto nonce = context::make_style_nonce(random_);
    if (!nonce) {
      // Without a fresh nonce the page cannot be served safely.
      soup_message_headers_unref(headers);
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", nonce.error().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // Policy and body come back together because both must carry the same nonce, made anew for
    // each HTML answer.
    auto prepared = context::prepare_html_page(context_.content_security_policy, context_.script_hash_sources,
                                               std::move(*bytes), *nonce);
    soup_message_headers_append(headers, "Content-Security-Policy", prepared.content_security_policy.c_str());
    bytes = std::move(prepared.body);
  }
  // Read only now, as preparing an HTML page can change its length.
  const gsize size = bytes->size();
  // WebKit may read the stream after this function returns, so the body is a heap copy owned by
  // the GBytes, not the local buffer.
  GBytes* body = g_bytes_new_take(g_memdup2(bytes->data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  // `text/html; charset=utf-8` becomes `text/html`; without a semicolon find gives npos and the
  // whole text is kept. The header above carries the full value.
  const std::string mime = content_type.substr(0, content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

#ifdef TIDEMOTE_TEST_CONTROL
nlohmann::json GtkShell::describe_windows_for_test() {
  nlohmann::json described = nlohmann::json::array();
  for (const auto& window : windows()) {
    nlohmann::json item = {{"label", window->label()}, {"alive", window->alive()}};
    if (window->alive()) {
      GtkWidget* widget = GTK_WIDGET(window->gtk_window());
      // Null until the widget is realized; the item then has a null xid and no input_shape.
      GdkWindow* surface = gtk_widget_get_window(widget);
      item["visible"] = static_cast<bool>(gtk_widget_get_visible(widget));
      item["mapped"] = window->mapped_on_screen();
      item["xid"] = surface == nullptr ? nlohmann::json(nullptr) : nlohmann::json(gdk_x11_window_get_xid(surface));
      // The input shape as the X server holds it: [x, y, width, height] rectangles.
      if (surface != nullptr) {
        int count = 0;
        int ordering = 0;
        XRectangle* rects = XShapeGetRectangles(GDK_WINDOW_XDISPLAY(surface), gdk_x11_window_get_xid(surface),
                                                ShapeInput, &count, &ordering);
        nlohmann::json shape = nlohmann::json::array();
        for (int i = 0; i < count; ++i) shape.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
        if (rects != nullptr) XFree(rects);
        item["input_shape"] = shape;
      }
      const char* uri = webkit_web_view_get_uri(window->web_view());
      item["uri"] = uri == nullptr ? "" : uri;
      item["loading"] = static_cast<bool>(webkit_web_view_is_loading(window->web_view()));
      item["load_progress"] = webkit_web_view_get_estimated_load_progress(window->web_view());
      item["composited"] =
          webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(window->web_view())) ==
          WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    }
    item["page_requested"] = window->page_requested();
    // A moment not reached yet is reported as null, which a test can tell from a time of 0.
    const auto time_or_null = [](std::optional<double> value) {
      return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    };
    item["load_started_ms"] = time_or_null(window->load_started_ms());
    item["load_committed_ms"] = time_or_null(window->load_committed_ms());
    item["load_finished_ms"] = time_or_null(window->load_finished_ms());
    item["mapped_ms"] = time_or_null(window->mapped_ms());
    described.push_back(item);
  }
  return described;
}
#endif

}  // namespace tidemote::platform::gtk
