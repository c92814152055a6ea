#!/usr/bin/env bash
# The local run (`make run`): the test relay on 127.0.0.1:8765 when it has been
# built, then the program pointed at it. The relay stops when the program ends.
# Its login links confirm themselves after a moment, so any address logs in.
#   tools/run-local.sh [BUILD]   (BUILD defaults to build)
#
# Everything the run keeps lives in BUILD/run-profile: the program's configuration
# (settings, autostart entry) and data (login, memories, chat) under config/ and
# data/, and the relay's accounts, sessions and cloud copies in test-relay.json, so
# a restart keeps the login and nothing touches the user's own profile of the pet.
# HOME stays: the workspace folder is the user's ~/Documents/潮粒工作区.
set -uo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
[[ "$build" = /* ]] || build="$root/$build"

program="$build/tidemote"
relay="$build/tools/test-relay/tidemote-test-relay"
relay_url="http://127.0.0.1:8765"
profile="$build/run-profile"

if [[ ! -x "$program" ]]; then
  echo "run-local: $program is not built (make build)" >&2
  exit 1
fi

mkdir -p -m 700 "$profile" "$profile/config" "$profile/data"

relay_pid=""
stop_relay() {
  if [[ -n "$relay_pid" ]] && kill -0 "$relay_pid" 2>/dev/null; then
    kill -TERM "$relay_pid" 2>/dev/null
    wait "$relay_pid" 2>/dev/null
  fi
  relay_pid=""
}
trap stop_relay EXIT
trap 'exit 130' INT TERM

if [[ -x "$relay" ]]; then
  "$relay" --port 8765 --state-file "$profile/test-relay.json" &
  relay_pid=$!
  # Wait until it listens (or has given up, for example because the port is taken).
  for _ in $(seq 50); do
    if ! kill -0 "$relay_pid" 2>/dev/null; then
      echo "run-local: the test relay did not start; the program runs without it" >&2
      relay_pid=""
      break
    fi
    if (exec 3<>/dev/tcp/127.0.0.1/8765) 2>/dev/null; then break; fi
    sleep 0.1
  done
else
  echo "run-local: no test relay at $relay; running without it (chat and login will report the relay offline)" >&2
fi

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run-local: no DISPLAY; start an X session or run under Xvfb (xvfb-run -a make run)" >&2
fi

XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data" TIDEMOTE_RELAY_URL="$relay_url" "$program"
status=$?
stop_relay
exit "$status"
