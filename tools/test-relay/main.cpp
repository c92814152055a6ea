// The local relay for the local run: `tidemote-test-relay [--port N] [--confirm-by-control]
// [--state-file PATH]`, on 127.0.0.1 only. Logins confirm themselves after a moment, so
// any address logs in; with --confirm-by-control they wait for POST
// /control/logins/confirm (tests). With --state-file (the local run) sessions and
// accounts outlast a restart in that file. Stops on SIGINT or SIGTERM.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "test_relay.h"

namespace {

struct Arguments {
  int port = tidemote::test_relay::default_port;
  bool confirm_by_control = false;
  std::string state_file;
};

// False when the arguments are not understood.
bool read_arguments(int argc, char** argv, Arguments& read) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--confirm-by-control") {
      read.confirm_by_control = true;
    } else if (argument == "--port" && i + 1 < argc) {
      try {
        read.port = std::stoi(argv[++i]);
      } catch (const std::exception&) {
        return false;
      }
    } else if (argument == "--state-file" && i + 1 < argc && argv[i + 1][0] != '\0') {
      read.state_file = argv[++i];
    } else {
      return false;
    }
  }
  return read.port >= 0 && read.port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!read_arguments(argc, argv, arguments)) {
    std::cerr << "usage: tidemote-test-relay [--port N] [--confirm-by-control] [--state-file PATH]   (default port "
              << tidemote::test_relay::default_port << ")\n";
    return 2;
  }
  const int port = arguments.port;

  // Block the stop signals in every thread; this one waits for them below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  tidemote::test_relay::TestRelayOptions options;
  options.log = &std::cerr;
  if (arguments.confirm_by_control) options.login_confirm_delay.reset();
  if (!arguments.state_file.empty()) options.state_file = arguments.state_file;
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
