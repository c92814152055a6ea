#!/usr/bin/env bash
# Start-up benchmark: time from process start to the pet page's load-finished, and
# RSS/PSS of the whole process tree after 5 s idle, beside a bare GTK + WebKitGTK
# window with a static page. Prints figures; never fails a test run.
#   bench/startup/run.sh [BUILD]   (BUILD defaults to build)
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[[ "$build" = /* ]] || build="$root/$build"
for needed in "$build/tidemote-testable" "$build/bench/bare-webview"; do
  if [[ ! -x "$needed" ]]; then
    echo "startup: $needed not built; skipped"
    exit 0
  fi
done
if ! command -v node >/dev/null || ! command -v Xvfb >/dev/null; then
  echo "startup: node or Xvfb missing; skipped"
  exit 0
fi
node "$here/startup.mjs" "$build" "${STARTUP_RUNS:-3}" || echo "startup: the benchmark did not finish"
exit 0
