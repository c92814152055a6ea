#!/usr/bin/env bash
# A day of use in a few minutes: the real program under Xvfb against the local test
# relay, with bridge calls from the pet page (settings, memories, history, status) and
# chat turns that learn, the chat panel opened and closed between them. Prints the
# bridge round trip (median, p99) beside a bare WebKitGTK window's script-message round
# trip timed the same way in the same rounds (build/bench/bare-bridge), with their
# ratio, and the process tree's PSS from the first turn to the end; then the same with
# every window painting directly (the old painting) and the two side by side. Prints
# figures; never fails a test run.
#   bench/soak/run.sh [BUILD]   (BUILD defaults to build)
#   SOAK_CALLS (default 10000), SOAK_TURNS (default 300), SOAK_ANCHOR=0 (this build alone)
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[[ "$build" = /* ]] || build="$root/$build"
for needed in "$build/tidemote-testable" "$build/tools/test-relay/tidemote-test-relay"; do
  if [[ ! -x "$needed" ]]; then
    echo "soak: $needed not built; skipped"
    exit 0
  fi
done
if ! command -v node >/dev/null || ! command -v Xvfb >/dev/null; then
  echo "soak: node or Xvfb missing; skipped"
  exit 0
fi
node "$here/soak.mjs" "$build" "${SOAK_CALLS:-10000}" "${SOAK_TURNS:-300}" || echo "soak: the benchmark did not finish"
exit 0
