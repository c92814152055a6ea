#!/usr/bin/env bash
# Chat stream latency: the time from the local relay handing a piece of a long
# streamed reply to its socket until the native side emits the "chat-chunk" event
# for it; median and 99th percentile. Prints figures; never fails a test run.
#   bench/chat-stream/run.sh [BUILD] [PIECES] [DELAY_MS]   (defaults: build 2000 2)
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[[ "$build" = /* ]] || build="$root/$build"
bench="$build/bench/chat-stream-bench"
if [[ ! -x "$bench" ]]; then
  echo "chat-stream: $bench not built; skipped"
  exit 0
fi
"$bench" "${2:-2000}" "${3:-2}" || echo "chat-stream: the run failed"
