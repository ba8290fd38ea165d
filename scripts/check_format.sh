#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format (.clang-format) makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh clang-format
mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/kelp_format.log; then
  grep -E "error:" /tmp/kelp_format.log | cut -d: -f1 | sort -u | sed 's/^/not formatted: /' >&2
  echo "run: clang-format -i <file>" >&2
  exit 1
fi
echo "clang-format: clean (${#files[@]} files)"
