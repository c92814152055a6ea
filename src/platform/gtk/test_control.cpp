#include "platform/gtk/test_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include <webkit2/webkit2.h>

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_shell_window.h"
#include "platform/gtk/page_bridge.h"

namespace tidemote::platform::gtk {

namespace {

using nlohmann::json;

json failure(const std::string& text) { return {{"ok", false}, {"error", text}}; }
json success(json value) { return {{"ok", true}, {"value", std::move(value)}}; }

class SocketTestControl final : public TestControl {
 public:
  SocketTestControl(GtkShell& shell, int listen_fd, int stop_read, int stop_write)
      : shell_(shell), listen_fd_(listen_fd), stop_read_(stop_read), stop_write_(stop_write) {
    thread_ = std::thread([this] { serve(); });
  }
  ~SocketTestControl() override {
    const char byte = 0;
    (void)!::write(stop_write_, &byte, 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(stop_read_);
    ::close(stop_write_);
  }

 private:
  void serve() {
    for (;;) {
      pollfd waiting[2] = {{listen_fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
      if (::poll(waiting, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (waiting[1].revents != 0) return;
      const int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      converse(peer);
      ::close(peer);
    }
  }

  void converse(int peer) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const auto newline = buffer.find('\n');
      if (newline != std::string::npos) {
        const std::string line = buffer.substr(0, newline);
        buffer.erase(0, newline + 1);
        const std::string answer = to_json_text(handle(line)) + "\n";
        std::size_t sent = 0;
        while (sent < answer.size()) {
          const ssize_t n = ::send(peer, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) return;
          sent += static_cast<std::size_t>(n);
        }
        continue;
      }
      const ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  json on_loop(std::function<void(std::shared_ptr<std::promise<json>>)> work) {
    auto promise = std::make_shared<std::promise<json>>();
    auto answer = promise->get_future();
    shell_.post([promise, work = std::move(work)] { work(promise); });
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      return failure("the event loop did not answer");
    }
    return answer.get();
  }

  json handle(const std::string& line) {
    json request;
    try {
      request = json::parse(line);
    } catch (const json::exception& error) {
      return failure(std::string("bad request: ") + error.what());
    }
    const std::string op = request.value("op", "");
    if (op == "windows") {
      return on_loop([this](auto promise) { promise->set_value(success(shell_.describe_windows_for_test())); });
    }
    if (op == "load_page") {
      // A window hidden at start loads its page only when first shown; tests that use
      // such a page while it stays hidden load it first.
      return on_loop([this, label = request.value("window", "")](std::shared_ptr<std::promise<json>> promise) {
        auto window = shell_.find_window(label);
        if (window == nullptr) {
          promise->set_value(failure("no window"));
          return;
        }
        window->load_page();
        promise->set_value(success(nullptr));
      });
    }
    if (op == "emit") {
      const auto status = shell_.emit(request.value("event", ""), request.value("payload", json(nullptr)));
      return status ? success(nullptr) : failure(status.error());
    }
    if (op == "tray") {
      TrayConfig tray;
      tray.tooltip = request.value("tooltip", "");
      for (const auto& item : request.value("items", json::array()))
        tray.items.push_back({item.value("id", ""), item.value("text", "")});
      return on_loop([this, tray](std::shared_ptr<std::promise<json>> promise) {
        const auto status = shell_.build_tray(tray);
        promise->set_value(status ? success(shell_.describe_tray_for_test()) : failure(status.error()));
      });
    }
    if (op == "window_call") {
      // Through the seam from this (non-loop) thread, as the program's own threads call it.
      auto window = shell_.get_window(request.value("window", "main"));
      if (window == nullptr) return failure("no window");
      const std::string call = request.value("call", "");
      auto status_of = [](const Status& status) { return status ? success(nullptr) : failure(status.error()); };
      if (call == "set_ignore_cursor_events")
        return status_of(window->set_ignore_cursor_events(request.value("value", false)));
      if (call == "set_inner_size")
        return status_of(window->set_inner_size(request.value("width", 0.0), request.value("height", 0.0)));
      if (call == "set_outer_position") {
        return status_of(window->set_outer_position({request.value("x", 0), request.value("y", 0)}));
      }
      if (call == "set_focus") return status_of(window->set_focus());
      if (call == "inner_size") {
        const auto size = window->inner_size();
        return size ? success({{"width", size->width}, {"height", size->height}}) : failure(size.error());
      }
      if (call == "outer_position") {
        const auto position = window->outer_position();
        return position ? success({{"x", position->x}, {"y", position->y}}) : failure(position.error());
      }
      if (call == "scale_factor") {
        const auto scale = window->scale_factor();
        return scale ? success(*scale) : failure(scale.error());
      }
      if (call == "current_monitor") {
        const auto monitor = window->current_monitor();
        if (!monitor) return failure(monitor.error());
        if (!*monitor) return success(nullptr);
        const Monitor& found = **monitor;
        return success({{"x", found.position.x},
                        {"y", found.position.y},
                        {"width", found.size.width},
                        {"height", found.size.height},
                        {"scale_factor", found.scale_factor}});
      }
      return failure("unknown call " + call);
    }
    if (op == "exit") {
      shell_.request_exit(request.value("code", 0));
      return success(nullptr);
    }
    if (op == "show" || op == "hide" || op == "close") {
      const std::string label = request.value("window", "main");
      return on_loop([this, label, op](std::shared_ptr<std::promise<json>> promise) {
        auto window = shell_.find_window(label);
        if (window == nullptr || !window->alive()) {
          promise->set_value(failure("no window " + label));
          return;
        }
        if (op == "close") {
          // The same request a window manager's close button makes.
          gtk_window_close(window->gtk_window());
          promise->set_value(success(nullptr));
          return;
        }
        const auto status = op == "show" ? window->show() : window->hide();
        promise->set_value(status ? success(nullptr) : failure(status.error()));
      });
    }
    if (op == "eval") {
      const std::string label = request.value("window", "main");
      const std::string script = request.value("script", "");
      return on_loop([this, label, script](std::shared_ptr<std::promise<json>> promise) {
        auto window = shell_.find_window(label);
        if (window == nullptr || !window->alive()) {
          promise->set_value(failure("no window " + label));
          return;
        }
        auto* held = new std::shared_ptr<std::promise<json>>(promise);
        webkit_web_view_call_async_javascript_function(
            window->web_view(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
            "tidemote-test-control", nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<std::shared_ptr<std::promise<json>>> owner(
                  static_cast<std::shared_ptr<std::promise<json>>*>(data));
              GError* error = nullptr;
              JSCValue* value =
                  webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
              if (value == nullptr) {
                (*owner)->set_value(failure(error != nullptr ? error->message : "evaluation failed"));
                if (error != nullptr) g_error_free(error);
                return;
              }
              json answer = nullptr;
              if (!jsc_value_is_undefined(value)) {
                char* text = jsc_value_to_json(value, 0);
                if (text != nullptr) {
                  answer = json::parse(text, nullptr, false);
                  g_free(text);
                }
              }
              g_object_unref(value);
              (*owner)->set_value(success(answer));
            },
            held);
      });
    }
    return failure("unknown op " + op);
  }

  GtkShell& shell_;
  int listen_fd_;
  int stop_read_;
  int stop_write_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<TestControl> start_test_control(GtkShell& shell, const std::string& socket_path) {
  sockaddr_un address{};
  if (socket_path.empty() || socket_path.size() >= sizeof(address.sun_path)) {
    std::fprintf(stderr, "[tidemote] test control: bad socket path\n");
    return nullptr;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  ::unlink(socket_path.c_str());
  int stop_pipe[2];
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
      ::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "[tidemote] test control: cannot listen on %s: %s\n", socket_path.c_str(),
                 std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return std::make_unique<SocketTestControl>(shell, fd, stop_pipe[0], stop_pipe[1]);
}

}  // namespace tidemote::platform::gtk
