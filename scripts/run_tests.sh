#!/usr/bin/env bash
# Sets up, then builds and runs the whole test suite twice: release (GCC), and
# under AddressSanitizer and UndefinedBehaviorSanitizer (clang). Then: the
# example program, the Python module (wheel, pytest, mypy), the formatting and static analysis checks, the installed
# package used by a consumer project three ways, and a short run of every fuzz
# target. The benchmarks are built with the release suite, the fuzz targets
# with the sanitizer suite, so the library is compiled once for each.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every stage is timed; the times are printed at the end.
timings=()
stage_start=$SECONDS
timed() {
  local name=$1
  shift
  "$@"
  timings+=("$(printf '%5d s  %s' $((SECONDS - stage_start)) "$name")")
  stage_start=$SECONDS
}

# Everything the steps below install, in one go.
timed setup bash scripts/setup.sh clang-tidy cppcheck pkg-config make clang libclang-rt-14-dev \
  ccache zsh fish groff-base
# A compiler cache, so that the package check's add_subdirectory consumer
# takes the library's objects from the release build instead of compiling it
# again. Paths stay absolute (no base directory) so that both builds match.
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_DIR="$PWD/build/ccache" CCACHE_NOHASHDIR=1
fi
for preset in release sanitize; do
  echo "== $preset"
  timed "$preset build" bash -c "cmake --preset $preset >/dev/null && cmake --build --preset $preset"
  timed "$preset tests" ctest --preset "$preset"
done

run_example() {
  echo "== example"
  local output
  output="$(mktemp -d /tmp/kelp_example.XXXXXX)"
  ./build/release/kelp_example "$output/example.bin"
  ./build/release/kelp_partition_tool verify "$output/example.bin"
  rm -rf "$output"
}
timed example run_example

timed python bash scripts/python_tests.sh
timed format bash scripts/check_format.sh
timed layers bash scripts/check_layers.sh
timed "static analysis" bash scripts/static_analysis.sh
timed package bash scripts/check_package.sh
timed fuzz env FUZZ_PRESET=sanitize bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

echo "== time per stage (total $SECONDS s)"
printf '%s\n' "${timings[@]}"
