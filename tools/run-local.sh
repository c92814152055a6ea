#!/usr/bin/env bash
# The local run (`make run`): the test relay on 127.0.0.1:8765 when it has been
# built, then the program pointed at it. The relay stops when the program ends.
# Its login links confirm themselves after a moment, so any address logs in. A relay
# that cannot start (another run holds the port) ends the run before the program
# starts; a program the user ends (Ctrl+C, SIGTERM) ends it with status 0.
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
# Tests move the relay off the usual port, so that they never meet a run of the
# developer's own; the program then calls it a relay like any other.
port=${TIDEMOTE_RUN_PORT:-8765}
relay_url="http://127.0.0.1:$port"
profile="$build/run-profile"

if [[ ! -x "$program" ]]; then
  echo "run-local: $program is not built (make build)" >&2
  exit 1
fi

mkdir -p -m 700 "$profile" "$profile/config" "$profile/data"

relay_pid=""
log_pid=""
stop_relay() {
  if [[ -n "$relay_pid" ]] && kill -0 "$relay_pid" 2>/dev/null; then
    kill -TERM "$relay_pid" 2>/dev/null
  fi
  [[ -z "$relay_pid" ]] || wait "$relay_pid" 2>/dev/null
  # Its log ends with it.
  [[ -z "$log_pid" ]] || wait "$log_pid" 2>/dev/null
  relay_pid=""
  log_pid=""
}
trap stop_relay EXIT
# Ctrl+C or SIGTERM is how the user ends the run: before the program runs, end here;
# while it runs, it gets the signal too, and its end below is the run's end.
program_started=false
trap '$program_started || exit 0' INT TERM

if [[ -x "$relay" ]]; then
  # The relay says "listening" once the port is its own, and gives up with the reason
  # (a port that another run holds, a damaged state file) when it cannot start; its
  # first lines are read here to tell which, the rest go on to the terminal.
  fifo_folder=$(mktemp -d) && mkfifo "$fifo_folder/relay-log" || exit 1
  "$relay" --port "$port" --state-file "$profile/test-relay.json" 2>"$fifo_folder/relay-log" &
  relay_pid=$!
  exec {relay_log}<"$fifo_folder/relay-log"
  rm -rf "$fifo_folder"
  listening=false
  while IFS= read -r -t 30 line <&"$relay_log"; do
    printf '%s\n' "$line" >&2
    if [[ "$line" == *"listening on"* ]]; then
      listening=true
      break
    fi
  done
  if ! $listening; then
    exec {relay_log}<&-
    stop_relay
    echo "run-local: the test relay did not start (see above), so the pet is not started either" >&2
    exit 1
  fi
  cat <&"$relay_log" >&2 &
  log_pid=$!
  exec {relay_log}<&-
else
  echo "run-local: no test relay at $relay; running without it (chat and login will report the relay offline)" >&2
fi

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run-local: no DISPLAY; start an X session or run under Xvfb (xvfb-run -a make run)" >&2
fi

program_started=true
XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data" TIDEMOTE_RELAY_URL="$relay_url" "$program"
status=$?
stop_relay
case $status in
  # Ended by the user with Ctrl+C (SIGINT) or SIGTERM: a clean end of the run.
  130 | 143) exit 0 ;;
  *) exit "$status" ;;
esac
