#include "test_relay.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "chat_reply.h"
#include "fault_table.h"
#include "memory_extraction.h"
#include "relay_accounts.h"
#include "socket_closer.h"
#include "sync_routes.h"

namespace tidemote::test_relay {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* json_type = "application/json";
constexpr const char* event_stream_type = "text/event-stream; charset=utf-8";

void send_json(httplib::Response& response, int status, const ordered_json& body) {
  response.status = status;
  response.set_content(body.dump(), json_type);
}

void send_error(httplib::Response& response, int status, const std::string& code, const std::string& message,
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

std::optional<json> read_body(const httplib::Request& request, httplib::Response& response) {
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    send_error(response, 400, "bad_request", "请求体不是 JSON 对象");
    return std::nullopt;
  }
  return body;
}

std::string text_field(const json& body, const char* key) {
  const auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A body is streamed from a list of pieces; each piece is one write to the socket.
struct StreamPlan {
  std::vector<std::string> pieces;
  std::chrono::milliseconds piece_delay{0};
  StreamEnding ending = StreamEnding::end;
  std::size_t next = 0;
};

}  // namespace

struct TestRelay::Impl {
  explicit Impl(TestRelayOptions given)
      : options(std::move(given)), accounts(options.daily_limit, options.login_confirm_delay) {}

  TestRelayOptions options;
  httplib::Server server;
  std::thread server_thread;
  int bound_port = 0;
  FaultTable faults;
  RelayAccounts accounts;

  std::mutex wait_mutex;
  std::condition_variable wake_waiters;
  bool stopping = false;

  mutable std::mutex record_mutex;
  std::vector<ReceivedRequest> requests;
  std::vector<SteadyClock::time_point> piece_times;

  mutable std::mutex log_mutex;

  // Waits up to `duration`; false when the relay is stopping.
  bool pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(wait_mutex);
    return !wake_waiters.wait_for(lock, duration, [this] { return stopping; });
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

  void stream(httplib::Response& response, int status, const std::string& content_type, StreamPlan plan) {
    response.status = status;
    auto shared_plan = std::make_shared<StreamPlan>(std::move(plan));
    response.set_chunked_content_provider(content_type, [this, shared_plan](size_t, httplib::DataSink& sink) {
      StreamPlan& current = *shared_plan;
      if (current.next < current.pieces.size()) {
        if (current.next > 0 && current.piece_delay.count() > 0 && !pause(current.piece_delay)) return false;
        const std::string& piece = current.pieces[current.next++];
        {
          std::lock_guard lock(record_mutex);
          piece_times.push_back(SteadyClock::now());
        }
        return sink.write(piece.data(), piece.size());
      }
      switch (current.ending) {
        case StreamEnding::end:
          sink.done();
          return true;
        case StreamEnding::cut:
          return false;  // the connection closes without the closing chunk
        case StreamEnding::stall:
          pause(options.longest_hang);
          return false;
      }
      return false;
    });
  }

  // Applies the route's fault, if any; true when it answered the request.
  bool apply_fault(const std::string& route, const httplib::Request& request, httplib::Response& response,
                   std::optional<Fault>& stream_fault) {
    std::optional<Fault> fault = faults.take(route);
    if (!fault) return false;
    switch (fault->kind) {
      case FaultKind::reply:
        for (const auto& [name, value] : fault->headers) response.set_header(name, value);
        response.status = fault->status;
        response.set_content(fault->body, fault->content_type);
        return true;
      case FaultKind::stream:
        stream(response, fault->status, fault->content_type,
               {fault->pieces, std::chrono::milliseconds(fault->piece_delay_ms), fault->ending, 0});
        return true;
      case FaultKind::hang:
        pause(options.longest_hang);
        send_error(response, 503, "hung", "test relay hang ended");
        return true;
      case FaultKind::close:
        reset_connection(request.local_port, request.remote_port);
        response.status = 500;
        return true;
      case FaultKind::cut_stream:
      case FaultKind::stall_stream:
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
      if (apply_fault(name, request, response, stream_fault)) return;
      handler(request, response, stream_fault);
    };
  }

  void install_relay_routes();
  void install_control_routes();
};

void TestRelay::Impl::install_relay_routes() {
  server.Post("/v1/chat", route("/v1/chat", [this](const httplib::Request& request, httplib::Response& response,
                                                   std::optional<Fault> stream_fault) {
                const auto email = signed_in(request, response);
                if (!email) return;
                const auto body = read_body(request, response);
                if (!body) return;
                Quota quota;
                bool allowed = false;
                accounts.with_account(*email, [&](Account& account) {
                  allowed = account.quota.daily_used < account.quota.daily_limit;
                  if (allowed) ++account.quota.daily_used;
                  quota = account.quota;
                });
                if (!allowed) {
                  send_error(response, 429, "daily_quota_exceeded", "今天的消息额度用完啦", limits_json(quota), 3600);
                  return;
                }
                const std::string reply = compose_reply(*body);
                const TokenCounts tokens = count_tokens(*body, reply);
                if (!body->value("stream", false)) {
                  send_json(response, 200, whole_reply_json(reply, tokens, quota));
                  return;
                }
                StreamPlan plan;
                for (const std::string& piece : split_characters(reply, options.reply_piece_characters)) {
                  plan.pieces.push_back(delta_event(piece));
                }
                plan.pieces.push_back(done_event(tokens, quota));
                plan.pieces.push_back(end_marker_event());
                plan.piece_delay = options.reply_piece_delay;
                if (stream_fault) {
                  const auto keep = static_cast<std::size_t>(std::max(stream_fault->after_pieces, 0));
                  if (plan.pieces.size() > keep) plan.pieces.resize(keep);
                  plan.ending = stream_fault->kind == FaultKind::cut_stream ? StreamEnding::cut : StreamEnding::stall;
                }
                stream(response, 200, event_stream_type, std::move(plan));
              }));

  server.Post(
      "/v1/extract",
      route("/v1/extract", [this](const httplib::Request& request, httplib::Response& response, std::optional<Fault>) {
        if (!signed_in(request, response)) return;
        const auto body = read_body(request, response);
        if (!body) return;
        const std::string message = text_field(*body, "message");
        ordered_json reply;
        reply["memories"] = extract_memories(message);
        reply["usage"] = {{"prompt_tokens", message.size() / 2 + 40}, {"completion_tokens", 30}, {"total_tokens", 0}};
        reply["usage"]["total_tokens"] = reply["usage"]["prompt_tokens"].get<uint64_t>() + 30;
        send_json(response, 200, reply);
      }));

  server.Post("/v1/auth/request-link",
              route("/v1/auth/request-link",
                    [this](const httplib::Request& request, httplib::Response& response, std::optional<Fault>) {
                      const auto body = read_body(request, response);
                      if (!body) return;
                      const std::string email = text_field(*body, "email");
                      if (email.find('@') == std::string::npos) {
                        send_error(response, 400, "invalid_email", "邮箱格式不对");
                        return;
                      }
                      const LoginTicket ticket = accounts.request_link(email);
                      ordered_json reply;
                      reply["ok"] = true;
                      reply["request_id"] = ticket.request_id;
                      reply["poll_token"] = ticket.poll_token;
                      reply["expires_in"] = ticket.expires_in;
                      send_json(response, 200, reply);
                    }));

  server.Post("/v1/auth/poll", route("/v1/auth/poll", [this](const httplib::Request& request,
                                                             httplib::Response& response, std::optional<Fault>) {
                const auto body = read_body(request, response);
                if (!body) return;
                const PollOutcome outcome =
                    accounts.poll(text_field(*body, "request_id"), text_field(*body, "poll_token"));
                ordered_json reply;
                reply["status"] = outcome.status;
                if (outcome.session_token) {
                  reply["session_token"] = *outcome.session_token;
                  reply["account"] = {{"email", outcome.email}};
                  Quota quota;
                  accounts.with_account(outcome.email, [&](Account& account) { quota = account.quota; });
                  reply["limits"] = limits_json(quota);
                }
                send_json(response, 200, reply);
              }));

  server.Post("/v1/auth/logout", route("/v1/auth/logout", [this](const httplib::Request& request,
                                                                 httplib::Response& response, std::optional<Fault>) {
                if (!signed_in(request, response)) return;
                accounts.end_session(request.get_header_value("Authorization").substr(7));
                send_json(response, 200, {{"ok", true}});
              }));

  server.Delete("/v1/account", route("/v1/account", [this](const httplib::Request& request, httplib::Response& response,
                                                           std::optional<Fault>) {
                  const auto email = signed_in(request, response);
                  if (!email) return;
                  accounts.delete_account(*email);
                  send_json(response, 200, {{"ok", true}});
                }));

  server.Get("/v1/me", route("/v1/me", [this](const httplib::Request& request, httplib::Response& response,
                                              std::optional<Fault>) {
               const auto email = signed_in(request, response);
               if (!email) return;
               Quota quota;
               accounts.with_account(*email, [&](Account& account) { quota = account.quota; });
               ordered_json reply;
               reply["email"] = *email;
               reply["account"] = {{"email", *email}};
               reply["limits"] = limits_json(quota);
               send_json(response, 200, reply);
             }));

  server.Get("/v1/sync", route("/v1/sync", [this](const httplib::Request& request, httplib::Response& response,
                                                  std::optional<Fault>) {
               const auto email = signed_in(request, response);
               if (!email) return;
               ordered_json reply;
               accounts.with_account(*email, [&](Account& account) {
                 reply["revision"] = account.cloud.revision;
                 reply["updated_at"] = account.cloud.updated_at;
                 reply["state"] = account.cloud.state;
               });
               send_json(response, 200, reply);
             }));

  server.Put("/v1/sync", route("/v1/sync", [this](const httplib::Request& request, httplib::Response& response,
                                                  std::optional<Fault>) {
               const auto email = signed_in(request, response);
               if (!email) return;
               if (request.body.size() > options.max_sync_bytes) {
                 send_error(response, 413, "payload_too_large", "同步数据太大");
                 return;
               }
               const auto body = read_body(request, response);
               if (!body) return;
               const auto base = body->find("base_revision");
               const auto state = body->find("state");
               if (base == body->end() || !base->is_number_unsigned() || state == body->end() || !state->is_object()) {
                 send_error(response, 400, "bad_request", "需要 base_revision 和 state");
                 return;
               }
               ordered_json reply;
               int status = 200;
               accounts.with_account(*email, [&](Account& account) {
                 if (base->get<uint64_t>() != account.cloud.revision) {
                   status = 409;
                   reply["revision"] = account.cloud.revision;
                   reply["state"] = account.cloud.state;
                   return;
                 }
                 account.cloud.revision += 1;
                 account.cloud.updated_at = utc_now_text();
                 account.cloud.state = *state;
                 reply["revision"] = account.cloud.revision;
                 reply["updated_at"] = account.cloud.updated_at;
               });
               send_json(response, status, reply);
             }));

  server.Post("/v1/want-more", route("/v1/want-more", [this](const httplib::Request& request,
                                                             httplib::Response& response, std::optional<Fault>) {
                if (!signed_in(request, response)) return;
                send_json(response, 200, {{"ok", true}});
              }));

  server.Post("/v1/stats",
              route("/v1/stats", [](const httplib::Request&, httplib::Response& response, std::optional<Fault>) {
                send_json(response, 200, {{"ok", true}});
              }));
}

void TestRelay::Impl::install_control_routes() {
  install_sync_control_routes(server, accounts);
  server.Post("/control/faults", [this](const httplib::Request& request, httplib::Response& response) {
    const auto body = read_body(request, response);
    if (!body) return;
    auto fault = read_route_fault(*body);
    if (!fault) {
      send_error(response, 400, "bad_fault", fault.error());
      return;
    }
    faults.set(fault->route, std::move(fault->fault));
    send_json(response, 200, {{"ok", true}});
  });
  server.Delete("/control/faults", [this](const httplib::Request&, httplib::Response& response) {
    faults.clear();
    send_json(response, 200, {{"ok", true}});
  });
  server.Post("/control/sessions", [this](const httplib::Request& request, httplib::Response& response) {
    const auto body = read_body(request, response);
    if (!body) return;
    const std::string token = text_field(*body, "token");
    if (token.empty()) {
      send_error(response, 400, "bad_request", "token required");
      return;
    }
    accounts.add_session(token, body->value("email", std::string("user@example.com")));
    send_json(response, 200, {{"ok", true}});
  });
  server.Post("/control/sessions/expire", [this](const httplib::Request& request, httplib::Response& response) {
    const auto body = read_body(request, response);
    if (!body) return;
    accounts.end_session(text_field(*body, "token"));
    send_json(response, 200, {{"ok", true}});
  });
  server.Post("/control/quota", [this](const httplib::Request& request, httplib::Response& response) {
    const auto body = read_body(request, response);
    if (!body) return;
    Quota quota;
    quota.daily_limit = body->value("daily_limit", options.daily_limit);
    quota.daily_used = body->value("daily_used", 0u);
    const std::string email = text_field(*body, "email");
    accounts.set_quota(email.empty() ? std::nullopt : std::optional<std::string>(email), quota);
    send_json(response, 200, {{"ok", true}});
  });
  server.Get("/control/requests", [this](const httplib::Request&, httplib::Response& response) {
    ordered_json list = ordered_json::array();
    std::lock_guard lock(record_mutex);
    for (const ReceivedRequest& received : requests) {
      ordered_json item;
      item["method"] = received.method;
      item["path"] = received.path;
      item["device_id"] = received.device_id ? ordered_json(*received.device_id) : ordered_json(nullptr);
      item["has_authorization"] = received.authorization.has_value();
      item["content_type"] = received.content_type;
      item["body"] = received.body;
      list.push_back(std::move(item));
    }
    response.set_content(list.dump(-1, ' ', false, ordered_json::error_handler_t::replace), json_type);
  });
  server.Post("/control/reset", [this](const httplib::Request&, httplib::Response& response) {
    faults.clear();
    accounts.reset();
    {
      std::lock_guard lock(record_mutex);
      requests.clear();
      piece_times.clear();
    }
    send_json(response, 200, {{"ok", true}});
  });
}

TestRelay::TestRelay(TestRelayOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  Impl& impl = *impl_;
  // Hangs and stalls hold a worker each; keep enough for the rest of a test to go on.
  impl.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  impl.server.set_payload_max_length(16 * 1024 * 1024);
  impl.server.set_logger([&impl](const httplib::Request& request, const httplib::Response& response) {
    impl.log_line(request, response);
  });
  impl.install_relay_routes();
  impl.install_control_routes();
}

TestRelay::~TestRelay() { stop(); }

std::expected<int, std::string> TestRelay::start(int port) {
  Impl& impl = *impl_;
  if (impl.server_thread.joinable()) return std::unexpected(std::string("the test relay is already running"));
  int bound = 0;
  if (port == 0) {
    bound = impl.server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return std::unexpected(std::string("cannot bind 127.0.0.1 to a free port"));
  } else {
    if (!impl.server.bind_to_port("127.0.0.1", port)) {
      return std::unexpected("cannot bind 127.0.0.1:" + std::to_string(port));
    }
    bound = port;
  }
  impl.bound_port = bound;
  impl.server_thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  // A stop that came before the loop runs would be lost; return only once it listens.
  while (!impl.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return bound;
}

void TestRelay::stop() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.wait_mutex);
    impl.stopping = true;
  }
  impl.wake_waiters.notify_all();
  impl.server.stop();
  if (impl.server_thread.joinable()) impl.server_thread.join();
}

int TestRelay::port() const { return impl_->bound_port; }

std::string TestRelay::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->bound_port); }

std::vector<ReceivedRequest> TestRelay::received_requests() const {
  std::lock_guard lock(impl_->record_mutex);
  return impl_->requests;
}

std::vector<std::chrono::steady_clock::time_point> TestRelay::stream_piece_times() const {
  std::lock_guard lock(impl_->record_mutex);
  return impl_->piece_times;
}

}  // namespace tidemote::test_relay
