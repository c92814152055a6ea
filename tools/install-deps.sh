#!/usr/bin/env bash
# Installs the Debian packages and npm packages the build, the program and the tests
# need:
#   tools/install-deps.sh        everything (`make test`, CI)
#   tools/install-deps.sh run    only what `make run` builds and runs: no test tools,
#                                browser or npm packages
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail
mode=${1:-all}
case $mode in
  all | run) ;;
  *)
    echo "usage: tools/install-deps.sh [run]" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."

# The build (CMake configures the tests too, so GoogleTest is part of it) and the
# program's own run (its Chinese texts need the CJK fonts).
packages=(
  build-essential cmake ninja-build pkg-config
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev
  nlohmann-json3-dev libcurl4-openssl-dev libbrotli-dev libsodium-dev
  libx11-dev libxi-dev libxext-dev libcpp-httplib-dev libssl-dev
  libgtest-dev esbuild fonts-noto-cjk
)
# The tests and benchmarks: a private display, X tools, a settings daemon, the page
# tests' browser and node.
if [[ $mode == all ]]; then
  packages+=(
    libgmock-dev libbenchmark-dev
    xvfb xdotool xclip x11-utils x11-apps imagemagick xcompmgr xsettingsd
    chromium bubblewrap nodejs npm
  )
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

# nodejs/npm may come from outside Debian on some machines; accept a working node.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for package in "${missing[@]+"${missing[@]}"}"; do
    [[ "$package" == nodejs || "$package" == npm ]] || filtered+=("$package")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[[ $mode == all ]] || exit 0

# Page tests and the pages' lint: playwright-core (it never downloads a browser) and
# ESLint, pinned by the lock file. A node_modules that lacks one of them, or is older
# than the lock file, is installed again from the lock file.
page_tests=tests/pages
if [[ -f $page_tests/package-lock.json ]]; then
  stale=false
  [[ $page_tests/package-lock.json -nt $page_tests/node_modules/.package-lock.json ]] && stale=true
  for package in playwright-core eslint @eslint/js globals; do
    [[ -f $page_tests/node_modules/$package/package.json ]] || stale=true
  done
  if $stale; then
    (cd $page_tests && npm ci --no-audit --no-fund --silent)
  fi
fi
