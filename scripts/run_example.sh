#!/usr/bin/env bash
# Sets up, builds, and builds an image from the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
mkdir -p out
./build/release/kelp_example out/example.bin
