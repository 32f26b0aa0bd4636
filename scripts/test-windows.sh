#!/usr/bin/env bash
# The Windows leg: cross-builds with MinGW-w64 and runs the Windows tests under Wine, in a Wine
# prefix of the build tree's own (the CTest fixture qelt_wine makes it once, starts its server
# and stops it again): first the tests that need no display, then, under Xvfb, those that open
# windows (CTest label "display").
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-windows
jobs=$(nproc)

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Debug -DQELT_WITH_WERROR=ON
cmake --build "$build" -j "$jobs"

(unset DISPLAY WAYLAND_DISPLAY; ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE display)
xvfb-run -a -s "-screen 0 1280x800x24" \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -L display
