#!/usr/bin/env bash
# Idle processor cost of the pet against a bare WebKitGTK window with one CSS
# animation. Prints figures; never fails a test run.
#   bench/idle-cpu/run.sh [BUILD]   (BUILD defaults to build)
#   IDLE_CPU_SECONDS (default 60), IDLE_CPU_WARMUP (default 10)
#   IDLE_CPU_BEFORE=OTHER/tidemote-testable: that build's pet too, in turn with this one
#   IDLE_CPU_ROUNDS (default 1, or 2 with IDLE_CPU_BEFORE)
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[[ "$build" = /* ]] || build="$root/$build"
for needed in "$build/tidemote-testable" "$build/bench/idle-cpu-bare"; do
  if [[ ! -x "$needed" ]]; then
    echo "idle-cpu: $needed not built; skipped"
    exit 0
  fi
done
if ! command -v node >/dev/null || ! command -v Xvfb >/dev/null; then
  echo "idle-cpu: node or Xvfb missing; skipped"
  exit 0
fi
node "$here/idle-cpu.mjs" "$build" "${IDLE_CPU_SECONDS:-60}" "${IDLE_CPU_WARMUP:-10}" || echo "idle-cpu: the benchmark did not finish"
exit 0
