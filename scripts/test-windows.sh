#!/usr/bin/env bash
# The Windows leg: cross-builds with MinGW-w64 and runs the Windows tests under Wine, in a Wine
# prefix of the build tree's own.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Debug -DQELT_WITH_WERROR=ON
cmake --build build-windows -j "$jobs"
export WINEPREFIX=$PWD/build-windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
ctest --test-dir build-windows --output-on-failure -j "$jobs"
wineserver -k || true
