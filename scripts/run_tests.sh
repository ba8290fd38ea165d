#!/usr/bin/env bash
# Sets up, then builds and runs the whole test suite twice: release (GCC), and
# under AddressSanitizer and UndefinedBehaviorSanitizer (clang). Then: the
# example program, the Python module (wheel, pytest, mypy), the formatting and static analysis checks, the installed
# package used by a consumer project three ways, and a short run of every fuzz
# target. The benchmarks are built with the release suite, the fuzz targets
# with the sanitizer suite, so the library is compiled once for each.
set -euo pipefail
cd "$(dirname "$0")/.."

# Everything the steps below install, in one go.
bash scripts/setup.sh clang-tidy cppcheck pkg-config make clang libclang-rt-14-dev ccache zsh fish groff-base
# A compiler cache, so that the package check's add_subdirectory consumer
# takes the library's objects from the release build instead of compiling it
# again. Paths stay absolute (no base directory) so that both builds match.
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_DIR="$PWD/build/ccache" CCACHE_NOHASHDIR=1
fi
for preset in release sanitize; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

echo "== example"
example_output="$(mktemp -d /tmp/kelp_example.XXXXXX)"
./build/release/kelp_example "$example_output/example.bin"
./build/release/kelp_partition_tool verify "$example_output/example.bin"
rm -rf "$example_output"

bash scripts/python_tests.sh

bash scripts/check_format.sh
bash scripts/check_layers.sh
bash scripts/static_analysis.sh
bash scripts/check_package.sh

FUZZ_PRESET=sanitize bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
