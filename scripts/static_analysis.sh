#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy) and cppcheck over the library, the tool and,
# where the release build has it, the Python module.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh clang-tidy cppcheck
# The release configuration, without precompiled headers (clang-tidy cannot
# read GCC's), configured only: its compile_commands.json is all it needs.
analysis=build/analysis
cmake --preset release -B "$analysis" -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON >/dev/null

mapfile -t sources < <(git ls-files 'src/*.cpp')
# The Python module's sources too, when the release configuration has it.
python_sources=()
if grep -q '/python/src/module.cpp"' "$analysis/compile_commands.json"; then
  mapfile -t python_sources < <(git ls-files 'python/src/*.cpp')
  sources+=("${python_sources[@]}")
fi
echo "== clang-tidy (${#sources[@]} files)"
# The module is compiled with GCC's -fno-fat-lto-objects, which clang only notes.
run-clang-tidy -quiet -j 2 -p "$analysis" -extra-arg=-Wno-ignored-optimization-argument \
  "${sources[@]}" >"$analysis/clang-tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$analysis/clang-tidy.log" | sort -u
  echo "clang-tidy found problems" >&2
  exit 1
}
echo "clang-tidy: clean"

echo "== cppcheck"
cppcheck --enable=warning,performance,portability --std=c++20 --inline-suppr --error-exitcode=1 \
  -q -I include -I src --suppress=missingIncludeSystem src "${python_sources[@]}"
echo "cppcheck: clean"
