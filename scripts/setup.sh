#!/usr/bin/env bash
# Installs what building and testing needs on a Debian machine; skips what is present.
set -euo pipefail

PACKAGES=(cmake ninja-build make g++ zlib1g-dev libssl-dev libcli11-dev libgtest-dev libbenchmark-dev
          nlohmann-json3-dev srecord
          # The page map's browser test: headless Chromium driven by Selenium under pytest.
          chromium chromium-driver python3-selenium python3-pytest)
# The Python module: pybind11 and the interpreter's headers, and what builds,
# installs and tests its wheel.
PACKAGES+=(pybind11-dev python3-dev python3-setuptools python3-wheel python3-build python3-venv
           python3-pytest python3-mypy)
PACKAGES+=("$@")

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup: these packages are missing: ${missing[*]}" >&2
  echo "setup: installing them needs root, and sudo is not available; run this script as root." >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
