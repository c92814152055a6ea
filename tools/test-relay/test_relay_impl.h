#pragma once
// The test relay's insides, shared by the files that add its routes: the reply
// helpers and the server with its accounts, faults and request log.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fault_table.h"
#include "relay_accounts.h"
#include "socket_closer.h"
#include "test_relay.h"

namespace tidemote::test_relay {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;

inline constexpr const char* json_type = "application/json";
inline constexpr const char* event_stream_type = "text/event-stream; charset=utf-8";

inline void send_json(httplib::Response& response, int status, const ordered_json& body) {
  response.status = status;
  response.set_content(body.dump(), json_type);
}

inline void send_error(httplib::Response& response, int status, const std::string& code, const std::string& message,
                       const std::optional<ordered_json>& limits = std::nullopt,
                       std::optional<uint64_t> retry_after_seconds = std::nullopt) {
  ordered_json error;
  error["code"] = code;
  error["message"] = message;
  if (retry_after_seconds) error["retry_after_seconds"] = *retry_after_seconds;
  ordered_json body;
  body["error"] = error;
  if (limits) body["limits"] = *limits;
  send_json(response, status, body);
}

inline std::optional<json> read_body(const httplib::Request& request, httplib::Response& response) {
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    send_error(response, 400, "bad_request", "请求体不是 JSON 对象");
    return std::nullopt;
  }
  return body;
}

inline std::string text_field(const json& body, const char* key) {
  const auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A body is streamed from a list of pieces, sent `rounds` times over; each piece is
// one write to the socket. A body that ends ("end") ends in the same segment as its
// last piece, as from a relay that writes its last bytes and the body's end at once.
struct StreamPlan {
  std::vector<std::string> pieces;
  std::chrono::milliseconds piece_delay{0};
  StreamEnding ending = StreamEnding::end;
  std::size_t next = 0;
  std::size_t rounds = 1;
  // For the "late_end" ending.
  std::chrono::milliseconds end_after{500};
  std::chrono::milliseconds close_after{50};
  // The two ends of the connection, set by `stream`.
  int local_port = 0;
  int remote_port = 0;
};

struct TestRelay::Impl {
  explicit Impl(TestRelayOptions given)
      : options(std::move(given)),
        server_holder(make_server(options)),
        server(*server_holder),
        accounts(options.daily_limit, options.login_confirm_delay) {}

  static std::unique_ptr<httplib::Server> make_server(const TestRelayOptions& options) {
    if (!options.tls) return std::make_unique<httplib::Server>();
    return std::make_unique<httplib::SSLServer>(options.tls->certificate.c_str(), options.tls->key.c_str());
  }

  TestRelayOptions options;
  std::unique_ptr<httplib::Server> server_holder;
  httplib::Server& server;
  std::thread server_thread;
  int bound_port = 0;
  FaultTable faults;
  RelayAccounts accounts;

  std::mutex wait_mutex;
  std::condition_variable wake_waiters;
  bool stopping = false;
  // Raised by POST /control/release: the hangs and stalls going on then end.
  uint64_t releases = 0;

  mutable std::mutex record_mutex;
  std::vector<ReceivedRequest> requests;
  std::vector<SteadyClock::time_point> piece_times;

  mutable std::mutex log_mutex;

  // Waits up to `duration`; false when the relay is stopping.
  bool pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(wait_mutex);
    return !wake_waiters.wait_for(lock, duration, [this] { return stopping; });
  }

  // A hang or a stall: waits up to `duration`, until the relay stops or a release.
  void hold(std::chrono::milliseconds duration) {
    std::unique_lock lock(wait_mutex);
    const uint64_t releases_at_start = releases;
    wake_waiters.wait_for(lock, duration, [&] { return stopping || releases != releases_at_start; });
  }

  void release_holds() {
    {
      std::lock_guard lock(wait_mutex);
      ++releases;
    }
    wake_waiters.notify_all();
  }

  void record(const httplib::Request& request) {
    ReceivedRequest received;
    received.method = request.method;
    received.path = request.path;
    if (request.has_header("X-Tidemote-Device")) received.device_id = request.get_header_value("X-Tidemote-Device");
    if (request.has_header("Authorization")) received.authorization = request.get_header_value("Authorization");
    received.content_type = request.get_header_value("Content-Type");
    received.user_agent = request.get_header_value("User-Agent");
    received.body = request.body;
    received.remote_port = request.remote_port;
    std::lock_guard lock(record_mutex);
    requests.push_back(std::move(received));
  }

  void log_line(const httplib::Request& request, const httplib::Response& response) {
    if (options.log == nullptr) return;
    const std::string device = request.get_header_value("X-Tidemote-Device");
    std::lock_guard lock(log_mutex);
    *options.log << "[test-relay] " << request.method << ' ' << request.path << " -> " << response.status << " (device "
                 << (device.empty() ? "-" : device) << ", bearer "
                 << (request.has_header("Authorization") ? "yes" : "no") << ")" << std::endl;
  }

  // The account e-mail of the request's bearer session; answers 401 itself when there is none.
  std::optional<std::string> signed_in(const httplib::Request& request, httplib::Response& response) {
    const std::string header = request.get_header_value("Authorization");
    constexpr std::string_view scheme = "Bearer ";
    if (header.starts_with(scheme)) {
      if (auto email = accounts.email_for_session(header.substr(scheme.size()))) return email;
    }
    send_error(response, 401, "auth_required", "登录已过期，请重新登录");
    return std::nullopt;
  }

  void stream(const httplib::Request& request, httplib::Response& response, int status, const std::string& content_type,
              StreamPlan plan) {
    response.status = status;
    plan.local_port = request.local_port;
    plan.remote_port = request.remote_port;
    auto shared_plan = std::make_shared<StreamPlan>(std::move(plan));
    response.set_chunked_content_provider(content_type, [this, shared_plan](size_t, httplib::DataSink& sink) {
      StreamPlan& current = *shared_plan;
      const std::size_t total = current.pieces.size() * current.rounds;
      if (current.next < total) {
        if (current.next > 0 && current.piece_delay.count() > 0 && !pause(current.piece_delay)) return false;
        const std::string& piece = current.pieces[current.next++ % current.pieces.size()];
        {
          std::lock_guard lock(record_mutex);
          piece_times.push_back(SteadyClock::now());
        }
        const bool ends_with_it = current.next == total && current.ending == StreamEnding::end;
        if (!ends_with_it) return sink.write(piece.data(), piece.size());
        // The last piece and the closing chunk leave together.
        hold_writes(current.local_port, current.remote_port, true);
        const bool written = sink.write(piece.data(), piece.size());
        if (written) sink.done();
        hold_writes(current.local_port, current.remote_port, false);
        return written;
      }
      switch (current.ending) {
        case StreamEnding::end:
          sink.done();  // a body without pieces
          return true;
        case StreamEnding::cut:
          return false;  // the connection closes without the closing chunk
        case StreamEnding::stall:
          hold(options.longest_hang);
          return false;
        case StreamEnding::late_end:
          if (!pause(current.end_after)) return false;
          sink.done();
          // This worker reads no further request on the connection; one that came
          // meanwhile is dropped with it.
          pause(current.close_after);
          reset_connection(current.local_port, current.remote_port);
          return false;
      }
      return false;
    });
  }

  // Applies the route's fault, if any; true when it answered the request.
  bool apply_fault(const std::string& route, const httplib::Request& request, httplib::Response& response,
                   std::optional<Fault>& stream_fault, bool& close_after_acting) {
    std::optional<Fault> fault = faults.take(route);
    if (!fault) return false;
    switch (fault->kind) {
      case FaultKind::reply:
        for (const auto& [name, value] : fault->headers) response.set_header(name, value);
        response.status = fault->status;
        response.set_content(fault->body + std::string(fault->pad_bytes, ' '), fault->content_type);
        return true;
      case FaultKind::stream:
        stream(request, response, fault->status, fault->content_type,
               {fault->pieces, std::chrono::milliseconds(fault->piece_delay_ms), fault->ending, 0,
                static_cast<std::size_t>(fault->repeat), std::chrono::milliseconds(fault->end_after_ms),
                std::chrono::milliseconds(fault->close_after_ms)});
        return true;
      case FaultKind::hang:
        hold(options.longest_hang);
        send_error(response, 503, "hung", "test relay hang ended");
        return true;
      case FaultKind::close:
        reset_connection(request.local_port, request.remote_port);
        response.status = 500;
        return true;
      case FaultKind::act_and_close:
        close_after_acting = true;
        return false;
      case FaultKind::cut_stream:
      case FaultKind::stall_stream:
      case FaultKind::open_after_end:
      case FaultKind::late_end_then_close:
        stream_fault = fault;
        return false;
    }
    return false;
  }

  using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&, std::optional<Fault>)>;

  httplib::Server::Handler route(const std::string& name, RouteHandler handler) {
    return [this, name, handler](const httplib::Request& request, httplib::Response& response) {
      record(request);
      std::optional<Fault> stream_fault;
      bool close_after_acting = false;
      if (apply_fault(name, request, response, stream_fault, close_after_acting)) return;
      handler(request, response, stream_fault);
      // The reply made above never gets out: the connection ends first.
      if (close_after_acting) reset_connection(request.local_port, request.remote_port);
    };
  }

  void install_relay_routes();
  void install_control_routes();
  // account_routes.cpp: login, logout, account, quota wish, usage ping.
  void install_account_routes();
};

}  // namespace tidemote::test_relay
