#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy) and cppcheck over the library, the tool and,
# where the release build has it, the Python module.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh clang-tidy cppcheck
cmake --preset release >/dev/null  # writes build/release/compile_commands.json

mapfile -t sources < <(git ls-files 'src/*.cpp')
# The Python module's sources too, when the release build has it configured.
python_sources=()
if grep -q '/python/src/module.cpp"' build/release/compile_commands.json; then
  mapfile -t python_sources < <(git ls-files 'python/src/*.cpp')
  sources+=("${python_sources[@]}")
fi
echo "== clang-tidy (${#sources[@]} files)"
# The module is compiled with GCC's -fno-fat-lto-objects, which clang only notes.
run-clang-tidy -quiet -j 2 -p build/release -extra-arg=-Wno-ignored-optimization-argument \
  "${sources[@]}" >build/release/clang-tidy.log 2>&1 || {
  grep -E "(warning|error):" build/release/clang-tidy.log | sort -u
  echo "clang-tidy found problems" >&2
  exit 1
}
echo "clang-tidy: clean"

echo "== cppcheck"
cppcheck --enable=warning,performance,portability --std=c++20 --inline-suppr --error-exitcode=1 \
  -q -I include -I src --suppress=missingIncludeSystem src "${python_sources[@]}"
echo "cppcheck: clean"
