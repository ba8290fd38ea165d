#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang; FUZZ_PRESET=sanitize
# takes them from the sanitizer suite's build instead) and runs each target, or
# the one named, for SECONDS seconds on a scratch copy of its seed corpus, so
# the repository's corpus stays as it is. Two targets run at a time. Exits non-zero when a target finds
# a failing input; the input is kept in the scratch directory named then.
#
#   scripts/fuzz.sh [SECONDS] [TARGET]     (default: 60 seconds, all targets)
set -euo pipefail
cd "$(dirname "$0")/.."

ALL_TARGETS=(fuzz_generate fuzz_call_interface fuzz_decrypt fuzz_cipher fuzz_paths fuzz_reader
             fuzz_roundtrip fuzz_batch fuzz_intel_hex)
TARGETS=("${ALL_TARGETS[@]}")
seconds="${1:-60}"
if [ $# -ge 2 ]; then TARGETS=("$2"); fi

declare -A MAX_LEN=([fuzz_generate]=12288 [fuzz_call_interface]=8192 [fuzz_decrypt]=32768
                    [fuzz_cipher]=10240 [fuzz_paths]=256 [fuzz_reader]=16400 [fuzz_roundtrip]=12288
                    [fuzz_batch]=4096 [fuzz_intel_hex]=16384)

bash scripts/setup.sh clang libclang-rt-14-dev
preset="${FUZZ_PRESET:-fuzz}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target "${TARGETS[@]}"

scratch="$(mktemp -d /tmp/kelp_fuzz.XXXXXX)"
for target in "${TARGETS[@]}"; do
  if [ ! -x "build/$preset/fuzz/$target" ]; then
    echo "fuzz: no target $target (one of: ${ALL_TARGETS[*]})" >&2
    exit 2
  fi
done

# Runs one target on its scratch corpus; its status says whether it found a
# failing input.
run_target() {
  local target="$1"
  local corpus="$scratch/$target/corpus" artifacts="$scratch/$target/artifacts/"
  mkdir -p "$corpus" "$artifacts"
  cp -r "fuzz/corpus/$target/." "$corpus/"
  local options=(-max_total_time="$seconds" -max_len="${MAX_LEN[$target]}" -timeout=10
                 -print_final_stats=1 -artifact_prefix="$artifacts")
  local dict="fuzz/dictionaries/$target.dict"
  [ -f "$dict" ] && options+=(-dict="$dict")
  local status=0
  "build/$preset/fuzz/$target" "${options[@]}" "$corpus" 2>"$scratch/$target/log" || status=$?
  [ "$status" -eq 0 ] && [ -z "$(ls -A "$artifacts")" ]
}

# Reports one finished target: its figures, or what it found and where.
report_target() {
  local target="$1" found="$2" artifacts="$scratch/$1/artifacts/"
  echo "== $target: $seconds s"
  grep -E "^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|Done [0-9]+ runs)" "$scratch/$target/log" || true
  if [ "$found" -ne 0 ]; then
    echo "fuzz: $target FOUND a failing input:" >&2
    ls "$artifacts" | sed "s|^|  $artifacts|" >&2
    grep -E "fuzz property broken|ERROR: |SUMMARY: " "$scratch/$target/log" | head -5 >&2 || true
    echo "  log: $scratch/$target/log" >&2
  fi
}

# Two targets at a time: one per core.
findings=0
for ((i = 0; i < ${#TARGETS[@]}; i += 2)); do
  pair=("${TARGETS[@]:i:2}")
  pids=()
  for target in "${pair[@]}"; do
    run_target "$target" &
    pids+=($!)
  done
  for j in "${!pair[@]}"; do
    found=0
    wait "${pids[$j]}" || found=1
    report_target "${pair[$j]}" "$found"
    [ "$found" -eq 0 ] || findings=1
  done
done

if [ "$findings" -ne 0 ]; then
  echo "fuzz: findings kept in $scratch" >&2
  exit 1
fi
rm -rf "$scratch"
