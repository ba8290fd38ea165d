#!/usr/bin/env bash
# Sets up, then builds and runs the whole test suite twice: release, and under
# AddressSanitizer and UndefinedBehaviorSanitizer; then the static analysis and
# a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
for preset in release sanitize; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

bash scripts/static_analysis.sh
bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
