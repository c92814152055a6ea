// The test relay's account routes: e-mail-link logins (confirmed by the control
// interface, or by themselves after a moment when the relay was started so), logout,
// account deletion, the account check, the quota wish and the usage ping.
#include "test_relay_impl.h"

namespace tidemote::test_relay {

// Registers the handlers on the server. Most of them capture this, so the object must outlive any
// request still being served. The /v1 handlers go through route and ignore the optional Fault it
// hands them; the control handler is registered bare, without that wrapper.
void TestRelay::Impl::install_account_routes() {
  server.Post("/v1/auth/request-link",
              route("/v1/auth/request-link",
                    [this](const httplib::Request& request, httplib::Response& response, std::optional<Fault>) {
                      const auto body = read_body(request, response);
                      if (!body) return;
                      const std::string email = text_field(*body, "email");
                      // The one check on the address is an "@" somewhere in it: "name" and an
                      // empty string get 400, while "a@b" passes. It comes before request_link, so
                      // a refused address gets no ticket.
                      if (email.find('@') == std::string::npos) {
                        send_error(response, 400, "invalid_email", "邮箱格式不对");
                        return;
                      }
                      const LoginTicket ticket = accounts.request_link(email);
                      ordered_json reply;
                      reply["ok"] = true;
                      // The client has to keep both values, as /v1/auth/poll reads request_id and
                      // poll_token back to find out how the login stands.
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
                // Without a session token the reply holds the status alone, still with HTTP 200,
                // so a client must read status and not the response code. The token, account and
                // limits are added together or not at all.
                if (outcome.session_token) {
                  reply["session_token"] = *outcome.session_token;
                  reply["account"] = {{"email", outcome.email}};
                  Quota quota;
                  // The callback copies the quota out, so the JSON is built after with_account has
                  // returned. If the callback does not run, the limits are those of a default
                  // Quota.
                  accounts.with_account(outcome.email, [&](Account& account) { quota = account.quota; });
                  reply["limits"] = limits_json(quota);
                }
                send_json(response, 200, reply);
              }));

  server.Post("/v1/auth/logout", route("/v1/auth/logout", [this](const httplib::Request& request,
                                                                 httplib::Response& response, std::optional<Fault>) {
                if (!signed_in(request, response)) return;
                // Drops the seven characters of "Bearer ", so "Bearer abc" ends session "abc".
                // substr throws on a header shorter than that, so this must stay behind the
                // signed_in check.
                accounts.end_session(request.get_header_value("Authorization").substr(7));
                send_json(response, 200, {{"ok", true}});
              }));

  server.Delete("/v1/account", route("/v1/account", [this](const httplib::Request& request, httplib::Response& response,
                                                           std::optional<Fault>) {
                  const auto email = signed_in(request, response);
                  if (!email) return;
                  // The address comes from signed_in, not from a field of the request, so the
                  // caller names no account to delete.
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
               // The address is sent twice: at the top level, and inside account in the same shape
               // as the poll reply gives it.
               reply["account"] = {{"email", *email}};
               reply["limits"] = limits_json(quota);
               send_json(response, 200, reply);
             }));

  server.Post("/v1/want-more", route("/v1/want-more", [this](const httplib::Request& request,
                                                             httplib::Response& response, std::optional<Fault>) {
                // Needs a signed-in caller, but reads no body and records nothing here.
                if (!signed_in(request, response)) return;
                send_json(response, 200, {{"ok", true}});
              }));

  // Answers ok to any caller without looking at the request, which is why the lambda captures
  // nothing.
  server.Post("/v1/stats",
              route("/v1/stats", [](const httplib::Request&, httplib::Response& response, std::optional<Fault>) {
                send_json(response, 200, {{"ok", true}});
              }));

  // Confirms a pending login as if its link had been clicked: {"request_id"}, or the
  // newest pending one when none is named.
  server.Post("/control/logins/confirm", [this](const httplib::Request& request, httplib::Response& response) {
    const auto body = read_body(request, response);
    if (!body) return;
    const std::string request_id = text_field(*body, "request_id");
    // An empty id is turned into nullopt, since passing "" on would ask for a login with that very
    // id instead of the newest one. When nothing was confirmed the answer is 404.
    if (!accounts.confirm(request_id.empty() ? std::nullopt : std::optional<std::string>(request_id))) {
      send_error(response, 404, "no_login", "no pending login to confirm");
      return;
    }
    send_json(response, 200, {{"ok", true}});
  });
}

}  // namespace tidemote::test_relay
