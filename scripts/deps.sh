#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when one is missing.
#   scripts/deps.sh        what building and running the monitor needs
#   scripts/deps.sh test   that, plus what the test suite needs
set -euo pipefail

run_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins
  libjpeg62-turbo-dev
  libusb-1.0-0-dev
  fonts-dejavu-core fonts-liberation
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64
  umockdev libumockdev-dev
  googletest mingw-w64-x86-64-dev wine wine64 xvfb xauth
  valgrind
)

wanted=("${run_packages[@]}")
if [ "${1:-}" = test ]; then wanted+=("${test_packages[@]}"); fi

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 update -q
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${missing[@]}"
