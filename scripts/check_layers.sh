#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own.
# Layers, lowest first; a layer may include its own headers and those below.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(format text io hex crypto image csv call reader batch cli cli/tool)

rank_of() {
  local i
  for i in "${!layers[@]}"; do
    if [[ "${layers[$i]}" == "$1" ]]; then
      echo "$i"
      return
    fi
  done
  echo -1
}

# The layer of a path under src/: its folder, cli/tool counted apart from cli.
layer_of() {
  local rel=${1#src/}
  if [[ "$rel" == cli/tool/* ]]; then echo cli/tool; else echo "${rel%%/*}"; fi
}

status=0
while IFS= read -r file; do
  own=$(rank_of "$(layer_of "$file")")
  while IFS= read -r included; do
    [[ "$included" == */* ]] || continue
    [[ "$included" == kelp/* ]] && continue
    target=$(rank_of "$(layer_of "src/$included")")
    if ((target < 0)); then continue; fi
    if ((target > own)); then
      echo "$file includes $included, a layer above its own" >&2
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'src/*.in')
if ((status == 0)); then echo "layers: no include points upward"; fi
exit "$status"
