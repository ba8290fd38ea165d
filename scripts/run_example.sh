#!/usr/bin/env bash
# Sets up, builds the generator alone, and turns the bundled example CSV file
# into a partition image.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target kelp_partition_gen
./build/release/kelp_partition_gen generate examples/sample.csv out/sample.bin 0x6000
