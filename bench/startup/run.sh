#!/usr/bin/env bash
# Start-up benchmark: time from process start to the pet page's load-finished, time from
# the pet window's map to its first frame that shows the whale, and RSS/PSS of the whole
# process tree (by process) 7 s after the start, beside its anchor, a bare transparent
# WebKitGTK window showing the pet page composited as the pet window is, and beside the
# same two painting directly. Prints figures; never fails a test run.
#   bench/startup/run.sh [BUILD]   (BUILD defaults to build; STARTUP_RUNS, default 3)
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[[ "$build" = /* ]] || build="$root/$build"
for needed in "$build/tidemote-testable" "$build/bench/bare-webview" "$build/bench/idle-cpu-bare"; do
  if [[ ! -x "$needed" ]]; then
    echo "startup: $needed not built; skipped"
    exit 0
  fi
done
if ! command -v node >/dev/null || ! command -v Xvfb >/dev/null || ! command -v xwd >/dev/null; then
  echo "startup: node, Xvfb or xwd missing; skipped"
  exit 0
fi
node "$here/startup.mjs" "$build" "${STARTUP_RUNS:-3}" || echo "startup: the benchmark did not finish"
exit 0
