#!/usr/bin/env bash
# The Python module as a user gets it: a wheel made from the release build
# (its extension is taken from there, nothing is compiled again), installed
# into a fresh virtual environment, the pytest suite run against it, and
# mypy --strict on the Python examples through its stub.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir="$PWD"
python=/usr/bin/python3
work="$(mktemp -d /tmp/kelp_python.XXXXXX)"
trap 'rm -rf "$work"' EXIT

echo "== python: wheel, virtual environment, pytest, mypy"
KELP_BUILD_DIR="$source_dir/build/release" "$python" -m build --wheel --no-isolation \
  --outdir "$work/dist" python >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
# Debian's pytest and mypy come from the system; kelp only from the wheel.
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --no-index --no-deps --quiet "$work/dist"/kelp-*.whl
cd "$work"
KELP_EXPECT_MODULE_UNDER="$work/venv" KELP_BUILD_DIR="$source_dir/build/release" \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$source_dir/python/tests"
"$work/venv/bin/python" -m mypy --strict --cache-dir "$work/mypy" "$source_dir/examples/python"
