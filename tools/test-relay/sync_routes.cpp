/*
 * These handlers read and overwrite an account's stored sync state directly, asking for no session
 * and comparing no revision, so a test can play the part of another device.
 */
#include "sync_routes.h"

#include <nlohmann/json.hpp>

namespace tidemote::test_relay {
namespace {

constexpr const char* sync_json_type = "application/json";

void answer(httplib::Response& response, int status, const nlohmann::ordered_json& body) {
  response.status = status;
  response.set_content(body.dump(), sync_json_type);
}

}  // namespace

void install_sync_control_routes(httplib::Server& server, RelayAccounts& accounts) {
  server.Get("/control/cloud", [&accounts](const httplib::Request& request, httplib::Response& response) {
    const std::string email = request.get_param_value("email");
    if (email.empty()) {
      answer(response, 400, {{"error", "email required"}});
      return;
    }
    nlohmann::ordered_json reply;
    accounts.with_account(email, [&](Account& account) {
      reply["revision"] = account.cloud.revision;
      reply["updated_at"] = account.cloud.updated_at;
      reply["state"] = account.cloud.state;
    });
    answer(response, 200, reply);
  });
  server.Post("/control/cloud", [&accounts](const httplib::Request& request, httplib::Response& response) {
    // With exceptions turned off, malformed JSON comes back as a discarded value and ends in the
    // 400 below.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    // The checks run in this order because `[]` on a const object needs an existing key. A missing
    // revision becomes null and is refused, as is -1; 0 passes.
    if (body.is_discarded() || !body.is_object() || !body.contains("email") || !body["email"].is_string() ||
        !body.contains("state") || !body.value("revision", nlohmann::json()).is_number_unsigned()) {
      answer(response, 400, {{"error", "needs email, revision and state"}});
      return;
    }
    accounts.with_account(body["email"].get<std::string>(), [&](Account& account) {
      // The revision is stored as given: after 7, a client upload based on 6 gets 409.
      account.cloud.revision = body["revision"].get<uint64_t>();
      account.cloud.updated_at = utc_now_text();
      account.cloud.state = body["state"];
    });
    answer(response, 200, {{"ok", true}});
  });
}

}  // namespace tidemote::test_relay
