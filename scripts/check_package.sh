#!/usr/bin/env bash
# Installs kelp into a temporary prefix and builds the consumer project of
# examples/consumer/ the three ways a user would: find_package(kelp),
# pkg-config, and add_subdirectory. Checks that the image made at build time
# by kelp_add_partition_image is remade when a file its CSV names changes,
# and, with Ninja and with Unix Makefiles, that names holding the characters
# build tools treat specially build, build once, and are remade on a change.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

bash scripts/setup.sh pkg-config make zsh fish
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

# Builds the consumer with images whose CSV file, keys file, files read and
# image hold a blank, a tab, and : ; # $ \ % =.
check_odd_names() {
  local generator="$1"
  local source="$scratch/odd consumer" build="$scratch/odd build"
  rm -rf "$source" "$build" "$scratch/keys"
  cp -r examples/consumer "$source"
  local odd=$' \t:;#$\\%='
  local data="$source/data;#\$ %=:"
  mkdir -p "$data"
  printf 'serial number' >"$data/serial${odd}.txt"
  printf 'key,type,encoding,value\nodd,namespace,,\nserial,file,string,%s\nplain,data,u8,7\n' \
    "data;#\$ %=:/serial${odd}.txt" >"$source/rows;#\$ %=:.csv"
  "$prefix/bin/kelp_partition_gen" generate-key --keyfile k.bin --outdir "$scratch/keys" >/dev/null
  mv "$scratch/keys/keys/k.bin" "$source/keys;#\$ %=:.bin"
  cat >>"$source/CMakeLists.txt" <<'CMAKE'
kelp_add_partition_image(odd_image CSV [==[rows;#$ %=:.csv]==] SIZE 0x3000
  OUTPUT [==[odd;#$ %=:\.bin]==] ALL)
kelp_add_partition_image(odd_encrypted CSV [==[rows;#$ %=:.csv]==] SIZE 0x3000
  INPUTKEY [==[keys;#$ %=:.bin]==] OUTPUT [==[plain name.bin]==] ALL)
CMAKE
  cmake -S "$source" -B "$build" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$build" >/dev/null
  local image="$build/odd;#\$ %=:\\.bin" encrypted="$build/plain name.bin"
  "$prefix/bin/kelp_partition_tool" verify "$image" >/dev/null
  "$prefix/bin/kelp_partition_tool" verify "$encrypted" --key "$source/keys;#\$ %=:.bin" >/dev/null
  if cmake --build "$build" | grep -q "Generating partition image"; then
    echo "check_package: $generator: an unchanged project remade an image" >&2
    exit 1
  fi
  local before after
  before="$(sha256sum "$image" "$encrypted" | cut -d' ' -f1)"
  printf 'another serial number' >"$data/serial${odd}.txt"
  cmake --build "$build" >/dev/null
  after="$(sha256sum "$image" "$encrypted" | cut -d' ' -f1)"
  # shellcheck disable=SC2086
  if [ "$(printf '%s\n' $before $after | sort -u | wc -l)" -ne 4 ]; then
    echo "check_package: $generator: the images were not remade after a file their rows read changed" >&2
    exit 1
  fi
  if cmake --build "$build" | grep -q "Generating partition image"; then
    echo "check_package: $generator: an image was remade twice after one change" >&2
    exit 1
  fi
}

for generator in Ninja "Unix Makefiles"; do
  echo "== names with special characters, $generator"
  check_odd_names "$generator"
done

echo "== shell completions"
bash scripts/check_completions.sh "$prefix"

echo "== manual pages"
bash scripts/check_manuals.sh "$prefix"

echo "== pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046
g++ -std=c++20 -Wall -Wextra -Werror -o "$scratch/pkg_config_app" \
  examples/consumer/device_defaults.cpp $(pkg-config --cflags --libs kelp)
"$scratch/pkg_config_app" "$scratch/pkg_config.bin"
cmp "$scratch/pkg_config.bin" "$scratch/found/defaults.bin"

echo "== add_subdirectory"
# With the release preset's options, so that a compiler cache serves the
# library's objects from that build.
cmake -S "$scratch/consumer" -B "$scratch/subdir" -G Ninja -DKELP_SOURCE_DIR="$root" \
  -DCMAKE_BUILD_TYPE=Release -DKELP_WERROR=ON >/dev/null
cmake --build "$scratch/subdir"
"$scratch/subdir/device_defaults" "$scratch/subdir/defaults.bin"
cmp "$scratch/subdir/defaults.bin" "$scratch/found/defaults.bin"
cmp "$scratch/subdir/factory.bin" "$image"
echo "package: find_package, pkg-config and add_subdirectory consumers built"
