/*
 * Answers JSON requests, one per line, on a unix socket by driving the GTK shell. One thread
 * accepts connections and starts a thread for each, which parses a line, carries it out and sends
 * the reply before it takes the next line. Requests that need the loop thread go through on_loop,
 * which lists a promise in waiting_, posts the work and blocks until the promise is fulfilled; the
 * others call the shell straight from the connection's thread. Whoever removes a promise from
 * waiting_ under the mutex is the one that fulfils it. The end of the loop empties that list, so
 * no connection is left waiting for work that cannot run.
 */
#include "platform/gtk/test_control.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <webkit2/webkit2.h>

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_shell_window.h"
#include "platform/gtk/page_bridge.h"

namespace tidemote::platform::gtk {

namespace {

using nlohmann::json;

// A braced list made up of pairs that start with a string becomes a JSON object, so this gives
// {"ok":false,"error":text}.
json failure(const std::string& text) { return {{"ok", false}, {"error", text}}; }
json success(json value) { return {{"ok", true}, {"value", std::move(value)}}; }

// The same answer whether the loop stopped before the request came, just before its work was
// posted, or while it waited.
json loop_stopped() { return failure("the event loop has stopped"); }

class ControlServer;

// The answer to one line, and the exit it asks for: carried out once the answer is
// sent, so that the program's end cannot overtake the answer.
struct Reply {
  json answer;
  // Empty except for an "exit" request; converse acts on it after sending.
  std::optional<int> exit_code;
};

// Bounds each wait of a send, so that a peer that stops reading holds neither its
// connection's thread nor an exit for long.
constexpr timeval send_limit{.tv_sec = 5, .tv_usec = 0};

// The loop's side of one request.
class PendingAnswer {
 public:
  PendingAnswer(std::shared_ptr<ControlServer> server, std::shared_ptr<std::promise<json>> request)
      : server_(std::move(server)), request_(std::move(request)) {}
  void set_value(json value) const;

 private:
  // Keeps the server alive for as long as posted work or a script's callback still holds this
  // object.
  std::shared_ptr<ControlServer> server_;
  std::shared_ptr<std::promise<json>> request_;
};

// Serves the socket on a thread of its own and each connection on another, so that a
// request waiting for the loop holds up no other connection (an exit least of all).
// Every thread holds the server too, so the program's exit never waits for a request
// in progress.
class ControlServer : public std::enable_shared_from_this<ControlServer> {
 public:
  ControlServer(GtkShell& shell, int listen_fd) : shell_(shell), listen_fd_(listen_fd) {}
  // The server owns the listening descriptor. The accepting thread holds a reference to the
  // server, so the descriptor is not closed while that thread is in accept4.
  ~ControlServer() { ::close(listen_fd_); }
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Needs a server already owned by a shared_ptr, or shared_from_this throws; that is why the
  // constructor does not do this. The end-of-loop hook goes in first, before any connection can be
  // accepted.
  void start() {
    shell_.on_loop_end([self = shared_from_this()] { self->end_loop(); });
    std::thread([self = shared_from_this()] { self->serve(); }).detach();
  }

  // Work posted from now on never runs: what waits for the loop is answered at once.
  void end_loop() {
    // The list is taken under the lock and its promises are fulfilled after it is released. A
    // second call, such as the one from ~SocketTestControl, finds the list empty and fulfils
    // nothing twice.
    std::vector<std::shared_ptr<std::promise<json>>> unanswered;
    {
      std::lock_guard lock(mutex_);
      loop_ended_ = true;
      unanswered.swap(waiting_);
    }
    for (const auto& request : unanswered) request->set_value(loop_stopped());
  }

  // The first answer to a request wins: the loop's, the stopped loop's or the time limit's.
  void answer(const std::shared_ptr<std::promise<json>>& request, json value) {
    {
      // A second set_value on a promise throws, so finding and erasing the request happen under
      // one lock: one caller finds it, and a later one returns without effect.
      std::lock_guard lock(mutex_);
      const auto found = std::find(waiting_.begin(), waiting_.end(), request);
      if (found == waiting_.end()) return;
      waiting_.erase(found);
    }
    request->set_value(std::move(value));
  }

 private:
  bool ended() {
    std::lock_guard lock(mutex_);
    return loop_ended_;
  }

  void serve() {
    for (;;) {
      const int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) {
        // A signal, or a peer that gave up before it was accepted, does not end the serving. Any
        // other error ends this thread; connections already accepted go on in theirs.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      ::setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
      // Once its thread has started, the connection belongs to that thread, which closes it. If
      // the system refuses a new thread, std::thread throws and the descriptor has to be closed
      // here instead.
      try {
        std::thread([self = shared_from_this(), peer] {
          self->converse(peer);
          ::close(peer);
        }).detach();
      } catch (const std::system_error& error) {
        std::fprintf(stderr, "[tidemote] test control: cannot serve a connection: %s\n", error.what());
        ::close(peer);
      }
    }
  }

  // send may take only part of the text: of 10 bytes it may take 6, and the next turn sends the
  // last 4 from offset 6. MSG_NOSIGNAL turns a closed peer into an error return instead of a
  // SIGPIPE, which would by default end the program. A send that reaches send_limit without
  // progress also returns false.
  static bool send_all(int peer, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::send(peer, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The buffer holds what has arrived but is not answered yet, because a read need not end at a
  // line's end. If "A\nB\nC" arrives at once, A and B are answered in turn before the next recv,
  // and C waits for its newline. An unfinished line is dropped when the peer closes.
  void converse(int peer) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const auto newline = buffer.find('\n');
      if (newline != std::string::npos) {
        const std::string line = buffer.substr(0, newline);
        buffer.erase(0, newline + 1);
        const Reply reply = reply_to(line);
        const bool sent = send_all(peer, to_json_text(reply.answer) + "\n");
        // Also when the peer has gone or stalled: the exit was asked for all the same.
        if (reply.exit_code) shell_.request_exit(*reply.exit_code);
        if (!sent) return;
        continue;
      }
      const ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  json on_loop(std::function<void(std::shared_ptr<PendingAnswer>)> work);

  Reply reply_to(const std::string& line) {
    json request;
    try {
      request = json::parse(line);
    } catch (const json::exception& error) {
      return {failure(std::string("bad request: ") + error.what()), std::nullopt};
    }
    // Only an early way out for every operation, exit included. The loop may still end just after
    // this check, so on_loop checks again under the lock.
    if (ended()) return {loop_stopped(), std::nullopt};
    // Needs no turn of the loop, so an exit is accepted even while the loop is busy.
    if (request.value("op", "") == "exit") return {success(nullptr), request.value("code", 0)};
    return {handle(request), std::nullopt};
  }

  // Runs on the connection's thread and returns once the answer is known. Fields absent from the
  // request take the defaults given here, such as window "main" for most operations.
  json handle(const json& request) {
    const std::string op = request.value("op", "");
    if (op == "windows") {
      return on_loop(
          [&shell = shell_](auto promise) { promise->set_value(success(shell.describe_windows_for_test())); });
    }
    if (op == "load_page") {
      // A window hidden at start loads its page only when first shown; tests that use
      // such a page while it stays hidden load it first.
      return on_loop([&shell = shell_, label = request.value("window", "")](std::shared_ptr<PendingAnswer> promise) {
        auto window = shell.find_window(label);
        if (window == nullptr) {
          promise->set_value(failure("no window"));
          return;
        }
        window->load_page();
        promise->set_value(success(nullptr));
      });
    }
    if (op == "emit") {
      // Called from this thread without on_loop. An absent payload is sent as null.
      const auto status = shell_.emit(request.value("event", ""), request.value("payload", json(nullptr)));
      return status ? success(nullptr) : failure(status.error());
    }
    if (op == "tray") {
      TrayConfig tray;
      tray.tooltip = request.value("tooltip", "");
      for (const auto& item : request.value("items", json::array()))
        tray.items.push_back({item.value("id", ""), item.value("text", "")});
      // The config is captured by value, as the work may run after on_loop has given up and this
      // function's locals are gone. Building it replaces the program's own tray and its item
      // handler.
      return on_loop([&shell = shell_, tray](std::shared_ptr<PendingAnswer> promise) {
        const auto status = shell.build_tray(tray);
        promise->set_value(status ? success(shell.describe_tray_for_test()) : failure(status.error()));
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
        // There are two layers: the outer result says whether the question could be answered, the
        // inner optional whether there is a monitor. No monitor is a success with a null value.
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
    if (op == "show" || op == "hide" || op == "close") {
      const std::string label = request.value("window", "main");
      return on_loop([&shell = shell_, label, op](std::shared_ptr<PendingAnswer> promise) {
        // Looked up and checked on the loop thread, in the same task that uses it.
        auto window = shell.find_window(label);
        if (window == nullptr || !window->alive()) {
          promise->set_value(failure("no window " + label));
          return;
        }
        if (op == "close") {
          // The same request a window manager's close button makes.
          gtk_window_close(window->gtk_window());
          // Success means only that the close was requested; a handler of the window may still
          // refuse it.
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
      return on_loop([&shell = shell_, label, script](std::shared_ptr<PendingAnswer> promise) {
        auto window = shell.find_window(label);
        if (window == nullptr || !window->alive()) {
          promise->set_value(failure("no window " + label));
          return;
        }
        // The C callback takes a single raw pointer, so a shared_ptr is put on the heap to keep
        // the request alive after this task returns. The callback takes it back into a unique_ptr,
        // which frees it on each return path.
        auto* held = new std::shared_ptr<PendingAnswer>(promise);
        // With a null world name the script runs in the page's own world and sees its globals; the
        // string given is only the source name for the script.
        webkit_web_view_call_async_javascript_function(
            window->web_view(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
            "tidemote-test-control", nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<std::shared_ptr<PendingAnswer>> owner(static_cast<std::shared_ptr<PendingAnswer>*>(data));
              GError* error = nullptr;
              JSCValue* value =
                  webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
              if (value == nullptr) {
                (*owner)->set_value(failure(error != nullptr ? error->message : "evaluation failed"));
                if (error != nullptr) g_error_free(error);
                return;
              }
              json answer = nullptr;
              // JSON has no undefined, so a script that returns nothing is answered with null, as
              // is a value for which no JSON text is produced.
              if (!jsc_value_is_undefined(value)) {
                char* text = jsc_value_to_json(value, 0);
                if (text != nullptr) {
                  // Parsed with exceptions turned off, because a throw here would have to pass
                  // through the C frames that called this callback.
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
  const int listen_fd_;
  // Guards loop_ended_ and waiting_. No promise is fulfilled and no shell method is called while
  // it is held.
  std::mutex mutex_;
  bool loop_ended_ = false;
  // Requests posted to the loop and not answered yet.
  std::vector<std::shared_ptr<std::promise<json>>> waiting_;
};

// Defined here because it needs the full type of ControlServer.
void PendingAnswer::set_value(json value) const { server_->answer(request_, std::move(value)); }

// Runs work on the loop thread and blocks the calling connection until it is answered. The work
// must call set_value on each of its paths, at once or from a later callback, or the caller waits
// for the whole time limit.
json ControlServer::on_loop(std::function<void(std::shared_ptr<PendingAnswer>)> work) {
  auto request = std::make_shared<std::promise<json>>();
  auto answer = request->get_future();
  {
    // The check and the push share one lock with end_loop: either this sees that the loop has
    // ended, or end_loop finds the request in the list and answers it.
    std::lock_guard lock(mutex_);
    if (loop_ended_) return loop_stopped();
    waiting_.push_back(request);
  }
  shell_.post([pending = std::make_shared<PendingAnswer>(shared_from_this(), request), work = std::move(work)] {
    work(pending);
  });
  // If the loop answers just as the limit passes, the request is already out of the list, the
  // failure below is dropped and get() returns the loop's answer. A later answer is dropped in the
  // same way. The "this->" is needed because the local future hides the method.
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    this->answer(request, failure("the event loop did not answer"));
  }
  return answer.get();
}

class SocketTestControl final : public TestControl {
 public:
  // The server is already in a shared_ptr here, as start() requires. Destroying this object joins
  // no thread.
  explicit SocketTestControl(std::shared_ptr<ControlServer> server) : server_(std::move(server)) { server_->start(); }
  // The loop has stopped by now (the program ends next): nothing waits for it any more.
  ~SocketTestControl() override { server_->end_loop(); }

 private:
  std::shared_ptr<ControlServer> server_;
};

}  // namespace

// Returns null, after a line on stderr, when the socket cannot be set up.
std::unique_ptr<TestControl> start_test_control(GtkShell& shell, const std::string& socket_path) {
  // Bound under a name of its own and renamed once it listens: whoever sees the
  // socket's name can connect at once.
  const std::string binding = socket_path + ".new";
  sockaddr_un address{};
  // The name must leave room for a final zero byte, which the zeroed address supplies. With
  // Linux's 108-byte sun_path, a path of 103 characters plus ".new" makes 107 and fits, while 104
  // makes 108 and is refused.
  if (socket_path.empty() || binding.size() >= sizeof(address.sun_path)) {
    std::fprintf(stderr, "[tidemote] test control: bad socket path\n");
    return nullptr;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, binding.data(), binding.size());
  ::unlink(binding.c_str());
  ::unlink(socket_path.c_str());
  // The steps stop at the first that fails, and errno still tells its reason when it is printed.
  // Clients that connect between the rename and the first accept wait in the listen queue.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
      ::rename(binding.c_str(), socket_path.c_str()) != 0) {
    std::fprintf(stderr, "[tidemote] test control: cannot listen on %s: %s\n", socket_path.c_str(),
                 std::strerror(errno));
    if (fd >= 0) ::close(fd);
    ::unlink(binding.c_str());
    return nullptr;
  }
  // From here the server owns the descriptor and closes it.
  return std::make_unique<SocketTestControl>(std::make_shared<ControlServer>(shell, fd));
}

}  // namespace tidemote::platform::gtk
