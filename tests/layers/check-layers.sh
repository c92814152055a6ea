#!/usr/bin/env bash
# Fails when a source folder includes a folder above it. Layers, bottom first;
# folders on one line are siblings and never include each other.
set -euo pipefail
src=${1:?usage: check-layers.sh SRC_DIR}

layers=(
  "base"
  "platform"
  "context store"
  "relay"
  "state"
  "windows"
  "chat memory settings account sync greetings activity workspace"
  "app"
  "platform/headless platform/gtk"
  "main.cpp"
)

declare -A rank
for index in "${!layers[@]}"; do
  for folder in ${layers[$index]}; do
    rank[$folder]=$index
  done
done

# The layer of a path below src/ (the longest listed prefix), into $layer; no subshell,
# as it runs for every include.
layer_of() {
  case $1 in
    platform/headless/*) layer=platform/headless ;;
    platform/gtk/*) layer=platform/gtk ;;
    main.cpp) layer=main.cpp ;;
    *) layer=${1%%/*} ;;
  esac
}

failures=0
while IFS= read -r -d '' file; do
  relative=${file#"$src"/}
  layer_of "$relative"
  from=$layer
  if [[ -z ${rank[$from]+set} ]]; then
    echo "unlisted folder: $relative (add it to the layer table)"
    failures=$((failures + 1))
    continue
  fi
  while IFS= read -r included; do
    [[ -e "$src/$included" ]] || continue  # a system or generated header
    layer_of "$included"
    to=$layer
    [[ $to == "$from" ]] && continue
    if [[ -z ${rank[$to]+set} ]] || ((rank[$to] >= rank[$from])); then
      echo "$relative includes $included: $from may not depend on $to"
      failures=$((failures + 1))
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)

if ((failures)); then
  echo "$failures include(s) point up or sideways"
  exit 1
fi
echo "layers point one way"
