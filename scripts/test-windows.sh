#!/usr/bin/env bash
# The Windows leg: cross-builds with MinGW-w64 and runs the Windows tests under Wine, in a Wine
# prefix of the build tree's own (the CTest fixture qelt_wine makes it once, starts its server
# and stops it again): first the tests that need no display, then, under Xvfb, those that open
# windows (CTest label "display"). Wine runs with a home and temporary directory of its own
# (build-windows/test-env/), where it puts its menu entries and its server's folder; CTest's JUnit
# reports go to build-windows/test-results/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/test-env.sh
build=build-windows
jobs=$(nproc)
results=$PWD/$build/test-results
qelt_test_env "$build"
rm -rf "$results"
mkdir -p "$results"
# A prefix links its user's Desktop, Documents … to the home it was made in: one made before the
# leg had a home of its own links the user's, so it is made afresh.
for prefix in "$build"/wineprefix*; do
  link=$(readlink "$prefix/drive_c/users/$(id -un)/Desktop" || true)
  if [ -n "$link" ] && [ "$link" != "$HOME" ]; then
    rm -rf "$prefix"
  fi
done

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Debug -DQELT_WITH_WERROR=ON
cmake --build "$build" -j "$jobs"

# Debian's Wine loader has no preloader to reserve Windows' fixed addresses before Linux places
# anything: it is linked at 0x7d000000, and the heap Linux places at random up to 1 GB past it now
# and then covers the shared user data at 0x7ffe0000 ("failed to map the shared user data: c0000018"),
# and that program does not start (about one run in 20 of windows.installer, which starts 45).
# Without address randomization (inherited by every process the tests start) the heap starts at the
# loader's end (0x7d005000, half a megabyte), far below.
no_random=(setarch "$(uname -m)" -R)
(unset DISPLAY WAYLAND_DISPLAY
 "${no_random[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE display --output-junit "$results/no-display.xml")
xvfb-run -a -s "-screen 0 1280x800x24" \
  "${no_random[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs" -L display --output-junit "$results/display.xml"
