#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy) and cppcheck over the library and the tool.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh clang-tidy cppcheck
# The release configuration, without precompiled headers (clang-tidy cannot
# read GCC's), configured only: its compile_commands.json is all it needs.
analysis=build/analysis
cmake --preset release -B "$analysis" -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON >/dev/null

mapfile -t sources < <(git ls-files 'src/*.cpp')
echo "== clang-tidy (${#sources[@]} files)"
run-clang-tidy -quiet -j 2 -p "$analysis" "${sources[@]}" >"$analysis/clang-tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$analysis/clang-tidy.log" | sort -u
  echo "clang-tidy found problems" >&2
  exit 1
}
echo "clang-tidy: clean"

echo "== cppcheck"
cppcheck --enable=warning,performance,portability --std=c++20 --inline-suppr --error-exitcode=1 \
  -q -I include -I src --suppress=missingIncludeSystem src
echo "cppcheck: clean"
