/*
 * Registers the relay and control endpoints on one HTTP server and runs its loop on a background
 * thread. Chat, extraction and sync requests go through route(), which records them and applies a
 * pending fault before the handler checks the session, reads the body and answers. Control
 * requests bypass route() and work directly on the accounts, faults and request record that the
 * handlers share. The constructor installs the routes, start() binds, reads the state file and
 * listens, and stop() wakes the waiters, ends the connections and joins the thread.
 */
#include "test_relay.h"

#include "test_relay_impl.h"

#include "chat_reply.h"
#include "memory_extraction.h"
#include "port_binding.h"
#include "sync_routes.h"

namespace tidemote::test_relay {

void TestRelay::Impl::install_relay_routes() {
  server.Post("/v1/chat", route("/v1/chat", [this](const httplib::Request& request, httplib::Response& response,
                                                   std::optional<Fault> stream_fault) {
                // signed_in() and read_body() write their own 401 or 400, so a plain return is
                // enough. Both run before the quota is touched, so a refused request costs no
                // message.
                const auto email = signed_in(request, response);
                if (!email) return;
                const auto body = read_body(request, response);
                if (!body) return;
                Quota quota;
                bool allowed = false;
                // The test and the increment share one callback, and the quota is copied after
                // counting, so the reply shows this message as used. With a limit of 50 and 49
                // used, the request passes and reports 50; the next one is refused, still at 50.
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
                // A request that does not ask for streaming gets the whole reply even when a
                // stream fault was passed in, because the fault only alters the plan built below.
                if (!body->value("stream", false)) {
                  send_json(response, 200, whole_reply_json(reply, tokens, quota));
                  return;
                }
                StreamPlan plan;
                for (const std::string& piece : split_characters(reply, options.reply_piece_characters)) {
                  plan.pieces.push_back(delta_event(piece));
                }
                // The end events form one last piece of their own, after the text pieces, so a
                // fault that shortens the list removes them first.
                plan.pieces.push_back(stream_end_events(tokens, quota));
                plan.piece_delay = options.reply_piece_delay;
                if (stream_fault) {
                  switch (stream_fault->kind) {
                    // Every piece goes out, end events included, but the body's closing chunk does
                    // not: the client has the full reply on a connection that stays open.
                    case FaultKind::open_after_end:
                      plan.ending = StreamEnding::stall;
                      break;
                    // The full reply is sent, then the closing chunk after `end_after`, and the
                    // connection is reset after a further `close_after`.
                    case FaultKind::late_end_then_close:
                      plan.ending = StreamEnding::late_end;
                      plan.end_after = std::chrono::milliseconds(stream_fault->end_after_ms);
                      plan.close_after = std::chrono::milliseconds(stream_fault->close_after_ms);
                      break;
                    // Cut and stall faults keep the first `after_pieces` pieces, a negative count
                    // meaning none. With five text pieces and the end events, six in all, a count
                    // of 2 leaves two text pieces, while 6 or more leaves the end events in too.
                    // The size test matters because resize() would otherwise append empty pieces.
                    default: {
                      const auto keep = static_cast<std::size_t>(std::max(stream_fault->after_pieces, 0));
                      if (plan.pieces.size() > keep) plan.pieces.resize(keep);
                      plan.ending =
                          stream_fault->kind == FaultKind::cut_stream ? StreamEnding::cut : StreamEnding::stall;
                    }
                  }
                }
                // This only hands the plan over; the library asks for the pieces after the handler
                // has returned. The quota is therefore already spent when a stream is cut.
                stream(request, response, 200, event_stream_type, std::move(plan));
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
        // The counts are derived from the message's size in bytes: 100 bytes give 100 / 2 + 40 =
        // 90 prompt tokens and a total of 120. The zero total holds the key's place until the next
        // statement fills it in.
        reply["usage"] = {{"prompt_tokens", message.size() / 2 + 40}, {"completion_tokens", 30}, {"total_tokens", 0}};
        reply["usage"]["total_tokens"] = reply["usage"]["prompt_tokens"].get<uint64_t>() + 30;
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
               // The size is tested before parsing, so an oversized upload gets 413 even if it is
               // not JSON. A body of exactly `max_sync_bytes` is accepted.
               if (request.body.size() > options.max_sync_bytes) {
                 send_error(response, 413, "payload_too_large", "同步数据太大");
                 return;
               }
               const auto body = read_body(request, response);
               if (!body) return;
               const auto base = body->find("base_revision");
               const auto state = body->find("state");
               // Both iterators are compared with end() before they are dereferenced. A negative
               // or fractional base revision is refused, and the state must be an object.
               if (base == body->end() || !base->is_number_unsigned() || state == body->end() || !state->is_object()) {
                 send_error(response, 400, "bad_request", "需要 base_revision 和 state");
                 return;
               }
               ordered_json reply;
               int status = 200;
               accounts.with_account(*email, [&](Account& account) {
                 // Comparing and replacing happen in one callback, so an upload succeeds only
                 // against the revision it was based on. With revision 4 stored, an upload based
                 // on 4 makes it 5; a second one based on 4 gets 409 with revision 5 and the
                 // stored state, which stays unchanged, so the client can merge and retry.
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
}

// The handlers here are registered without route(), so their calls do not appear in the request
// list and route faults do not affect them.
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
    // The caller chooses the token, so a test can start signed in without going through a login.
    // Without an email the session belongs to the default address.
    accounts.add_session(token, body->value("email", std::string("user@example.com")));
    send_json(response, 200, {{"ok", true}});
  });
  server.Post("/control/sessions/expire", [this](const httplib::Request& request, httplib::Response& response) {
    const auto body = read_body(request, response);
    if (!body) return;
    // The answer is ok whether or not the token named a session; a missing token is passed on as
    // empty text.
    accounts.end_session(text_field(*body, "token"));
    send_json(response, 200, {{"ok", true}});
  });
  server.Post("/control/quota", [this](const httplib::Request& request, httplib::Response& response) {
    const auto body = read_body(request, response);
    if (!body) return;
    Quota quota;
    // Fields left out fall back to the configured limit and to zero used. Sending only
    // `daily_used` 50 with a limit of 50 makes the next chat request fail with 429.
    quota.daily_limit = body->value("daily_limit", options.daily_limit);
    quota.daily_used = body->value("daily_used", 0u);
    const std::string email = text_field(*body, "email");
    accounts.set_quota(email.empty() ? std::nullopt : std::optional<std::string>(email), quota);
    send_json(response, 200, {{"ok", true}});
  });
  server.Get("/control/requests", [this](const httplib::Request&, httplib::Response& response) {
    ordered_json list = ordered_json::array();
    // Worker threads append to the list while it is read here, so the lock is held for the whole
    // loop.
    std::lock_guard lock(record_mutex);
    for (const ReceivedRequest& received : requests) {
      ordered_json item;
      item["method"] = received.method;
      item["path"] = received.path;
      item["device_id"] = received.device_id ? ordered_json(*received.device_id) : ordered_json(nullptr);
      // Only the presence of the header is reported, which keeps the bearer token out of the
      // reply.
      item["has_authorization"] = received.authorization.has_value();
      item["content_type"] = received.content_type;
      item["body"] = received.body;
      list.push_back(std::move(item));
    }
    // Recorded bodies and headers may hold bytes that are not valid UTF-8, on which a plain dump()
    // would throw; this handler replaces them instead. That is why send_json() is not used here.
    response.set_content(list.dump(-1, ' ', false, ordered_json::error_handler_t::replace), json_type);
  });
  // Ends the hangs and stalls going on now; later ones hold again.
  server.Post("/control/release", [this](const httplib::Request&, httplib::Response& response) {
    release_holds();
    send_json(response, 200, {{"ok", true}});
  });
  server.Post("/control/reset", [this](const httplib::Request&, httplib::Response& response) {
    faults.clear();
    accounts.reset();
    {
      // One mutex guards both lists. A stream still running can add piece times after this
      // clearing.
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
  // This is 16777216 bytes, well above the default sync limit, so an upload slightly over that
  // limit still reaches the handler and gets the relay's own 413 body.
  impl.server.set_payload_max_length(16 * 1024 * 1024);
  impl.server.set_socket_options(&listen_alone);
  // Clients keep connections open between requests; let them, as a real relay does
  // (stop() ends the ones still open).
  impl.server.set_keep_alive_max_count(1000);
  impl.server.set_keep_alive_timeout(60);
  impl.server.set_logger([&impl](const httplib::Request& request, const httplib::Response& response) {
    impl.log_line(request, response);
  });
  // Routes are installed before start() can run, so the first request already finds them. Their
  // handlers keep a pointer to the Impl, whose heap address stays fixed.
  impl.install_relay_routes();
  impl.install_account_routes();
  impl.install_control_routes();
}

// Destroying a thread that is still joinable would end the process, and the handlers use the Impl
// until the workers are done.
TestRelay::~TestRelay() { stop(); }

std::expected<int, std::string> TestRelay::start(int port) {
  Impl& impl = *impl_;
  if (impl.server_thread.joinable()) return std::unexpected(std::string("the test relay is already running"));
  // An HTTPS server that could not load its certificate or key is caught here, before a port is
  // taken.
  if (!impl.server.is_valid()) return std::unexpected(std::string("the TLS certificate or key cannot be used"));
  int bound = 0;
  if (port == 0) {
    bound = impl.server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return std::unexpected(std::string("cannot bind 127.0.0.1 to a free port"));
  } else {
    if (!impl.server.bind_to_port("127.0.0.1", port)) return std::unexpected(why_not_bound("127.0.0.1", port));
    bound = port;
  }
  impl.bound_port = bound;
  // The state file only once the port is ours, so that a relay that cannot listen
  // never writes over the file of the one that does, and before the first request.
  std::expected<void, std::string> kept;
  // `kept` begins as success, so a relay without a state file passes the check below. A failure is
  // held back until the loop is running.
  if (impl.options.state_file) kept = impl.accounts.keep_in_file(*impl.options.state_file, impl.options.log);
  impl.server_thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  // A stop that came before the loop runs would be lost; go on only once it listens.
  while (!impl.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!kept) {
    // The library closes the bound socket only by stopping its loop.
    stop();
    // Cleared after stop(), which needs the number to find the open connections.
    impl.bound_port = 0;
    return std::unexpected(kept.error());
  }
  return bound;
}

void TestRelay::stop() {
  Impl& impl = *impl_;
  {
    // The flag changes under the waiters' mutex; otherwise a waiter could see it unset, miss the
    // notification and sleep out its full duration.
    std::lock_guard lock(impl.wait_mutex);
    impl.stopping = true;
  }
  impl.wake_waiters.notify_all();
  impl.server.stop();
  // A worker waits on a kept-open connection until the client's next request; end
  // those waits, or joining the workers would wait for the clients to go away.
  if (impl.bound_port > 0) shut_down_connections(impl.bound_port);
  // The loop returns only after its workers have finished, so calling stop() from a handler would
  // wait on itself. A second call finds nothing to join.
  if (impl.server_thread.joinable()) impl.server_thread.join();
}

// Zero before a successful start; after stop() it still gives the last port.
int TestRelay::port() const { return impl_->bound_port; }

std::string TestRelay::base_url() const {
  return (impl_->options.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->bound_port);
}

// Returns a copy made under the lock, so the caller can go through it while requests keep
// arriving.
std::vector<ReceivedRequest> TestRelay::received_requests() const {
  std::lock_guard lock(impl_->record_mutex);
  return impl_->requests;
}

// Times from all streams since the last reset share one list, each taken just before its write.
std::vector<std::chrono::steady_clock::time_point> TestRelay::stream_piece_times() const {
  std::lock_guard lock(impl_->record_mutex);
  return impl_->piece_times;
}

}  // namespace tidemote::test_relay
