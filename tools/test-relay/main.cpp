// The local relay for the local run: `tidemote-test-relay [--port N] [--confirm-by-control]`,
// on 127.0.0.1 only. Logins confirm themselves after a moment, so any address logs in;
// with --confirm-by-control they wait for POST /control/logins/confirm (tests).
// Stops on SIGINT or SIGTERM.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "test_relay.h"

namespace {

int read_port(int argc, char** argv, bool& confirm_by_control) {
  int port = tidemote::test_relay::default_port;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--confirm-by-control") {
      confirm_by_control = true;
    } else if (argument == "--port" && i + 1 < argc) {
      try {
        port = std::stoi(argv[++i]);
      } catch (const std::exception&) {
        return -1;
      }
    } else {
      return -1;
    }
  }
  return port >= 0 && port <= 65535 ? port : -1;
}

}  // namespace

int main(int argc, char** argv) {
  bool confirm_by_control = false;
  const int port = read_port(argc, argv, confirm_by_control);
  if (port < 0) {
    std::cerr << "usage: tidemote-test-relay [--port N] [--confirm-by-control]   (default port "
              << tidemote::test_relay::default_port << ")\n";
    return 2;
  }

  // Block the stop signals in every thread; this one waits for them below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  tidemote::test_relay::TestRelayOptions options;
  options.log = &std::cerr;
  if (confirm_by_control) options.login_confirm_delay.reset();
  tidemote::test_relay::TestRelay relay(options);
  const auto bound = relay.start(port);
  if (!bound) {
    std::cerr << "[test-relay] " << bound.error() << "\n";
    return 1;
  }
  std::cerr << "[test-relay] listening on " << relay.base_url()
            << (*bound == tidemote::test_relay::default_port ? " (the program reports this as the local mock relay)"
                                                             : "")
            << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  std::cerr << "[test-relay] stopping" << std::endl;
  relay.stop();
  return 0;
}
