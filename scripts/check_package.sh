#!/usr/bin/env bash
# Installs kelp into a temporary prefix and builds the consumer project of
# examples/consumer/ the three ways a user would: find_package(kelp),
# pkg-config, and add_subdirectory. Checks that the image made at build time
# by kelp_add_partition_image is remade when a file its CSV names changes.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

bash scripts/setup.sh pkg-config
cmake --preset release >/dev/null
cmake --build --preset release --target kelp kelp_partition_gen kelp_partition_tool

scratch="$(mktemp -d /tmp/kelp_package.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
cmake --install build/release --prefix "$prefix" >/dev/null
cp -r examples/consumer "$scratch/consumer"

echo "== find_package(kelp)"
cmake -S "$scratch/consumer" -B "$scratch/found" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/found"
"$scratch/found/device_defaults" "$scratch/found/defaults.bin"
image="$scratch/found/factory.bin"
test "$(stat -c %s "$image")" -eq $((0x6000))
before="$(sha256sum "$image")"
cmake --build "$scratch/found" | grep -q "no work to do" || {
  echo "check_package: an unchanged project rebuilt its image" >&2
  exit 1
}
printf 'certificate bytes v2\n' >"$scratch/consumer/data/certificate.der"
cmake --build "$scratch/found"
if [ "$(sha256sum "$image")" = "$before" ]; then
  echo "check_package: factory.bin was not remade after the certificate changed" >&2
  exit 1
fi
"$prefix/bin/kelp_partition_tool" verify "$image"

echo "== pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046
g++ -std=c++20 -Wall -Wextra -Werror -o "$scratch/pkg_config_app" \
  examples/consumer/device_defaults.cpp $(pkg-config --cflags --libs kelp)
"$scratch/pkg_config_app" "$scratch/pkg_config.bin"
cmp "$scratch/pkg_config.bin" "$scratch/found/defaults.bin"

echo "== add_subdirectory"
cmake -S "$scratch/consumer" -B "$scratch/subdir" -G Ninja -DKELP_SOURCE_DIR="$root" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$scratch/subdir"
"$scratch/subdir/device_defaults" "$scratch/subdir/defaults.bin"
cmp "$scratch/subdir/defaults.bin" "$scratch/found/defaults.bin"
cmp "$scratch/subdir/factory.bin" "$image"
echo "package: find_package, pkg-config and add_subdirectory consumers built"
