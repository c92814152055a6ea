// Loopback server for the page tests: serves the embedded pages exactly as the shell
// does (same asset table, same assembled policy, a fresh style nonce per HTML answer),
// so that the tests see what the program's web view sees.
//
//   page-server [port]      port 0 (default) picks a free one
// Prints "listening <port>" on standard output once it accepts connections.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "context/app_context.h"
#include "context/asset_lookup.h"
#include "context/page_policy.h"
#include "platform/os.h"

namespace {

using tidemote::context::AppContext;

void answer(const AppContext& context, const tidemote::platform::RandomSource& random, const httplib::Request& request,
            httplib::Response& response) {
  std::string path = request.path == "/" ? "/index.html" : request.path;
  auto asset = tidemote::context::find_asset(context.assets, path);
  if (!asset) {
    response.status = 404;
    response.set_content("not found", "text/plain; charset=utf-8");
    return;
  }
  std::string type = tidemote::context::content_type_for(path);
  response.set_header("Cache-Control", "no-store");
  if (type.starts_with("text/html")) {
    auto nonce = tidemote::context::make_style_nonce(random);
    if (!nonce) {
      response.status = 500;
      response.set_content(nonce.error(), "text/plain; charset=utf-8");
      return;
    }
    auto page = tidemote::context::prepare_html_page(context.content_security_policy, context.script_hash_sources,
                                                     std::move(*asset), *nonce);
    response.set_header("Content-Security-Policy", page.content_security_policy);
    response.set_content(page.body, type);
    return;
  }
  response.set_content(*asset, type);
}

}  // namespace

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  const AppContext context = tidemote::context::build_app_context();
  const auto random = tidemote::platform::system_random();

  httplib::Server server;
  server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    answer(context, random, request, response);
  });
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "page-server: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("listening %d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
