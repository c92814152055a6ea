#!/usr/bin/env bash
# Relay connection reuse: the time from sending the second of two relay calls to its
# first reply byte, over https on loopback (a self-signed certificate made for the
# run, trusted by the benchmark's client only), when that call opens a new connection
# (every call used to) and when it reuses the first call's. Median and 90th
# percentile. Then the connections opened for 5 chat turns with their extractions,
# with the turn ending its transfer at the stream's end (as it once did) and keeping
# a body that ends with the stream, in the same read (as it does now). Prints
# figures; never fails a test run.
#   bench/relay-reuse/run.sh [BUILD] [ROUNDS]   (defaults: build 200)
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[[ "$build" = /* ]] || build="$root/$build"
bench="$build/bench/relay-reuse-bench"
if [[ ! -x "$bench" ]]; then
  echo "relay-reuse: $bench not built; skipped"
  exit 0
fi
"$bench" "${2:-200}" || echo "relay-reuse: the run failed"
