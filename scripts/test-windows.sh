#!/usr/bin/env bash
# The Windows leg: cross-builds with MinGW-w64 and runs the Windows tests under Wine, in a Wine
# prefix of the build tree's own: first the tests that need no display, then, under Xvfb, those
# that open windows (CTest label "display").
set -euo pipefail
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
cd "$(dirname "$self")/.."
build=build-windows
export WINEPREFIX=$PWD/$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Runs a command with this prefix's wineserver up, then stops that server (and only that one).
# The server and the services it starts inherit the stdio of whoever starts them and would hold
# ctest's pipes open: the server starts on /dev/null, the services with a throw-away wineboot,
# which also creates the prefix the first time.
wine_session() {
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot </dev/null >/dev/null 2>&1
  if [ ! -e "$WINEPREFIX/.qelt-prepared" ]; then
    # No window manager runs under Xvfb: Wine draws the frames itself, as Windows does, and
    # does not wait for a manager to map or withdraw a window (2 s each time).
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
    # Wine's own fonts (Marlett for the caption buttons, MS Sans Serif) are found only here.
    ln -sf /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    touch "$WINEPREFIX/.qelt-prepared"
  fi
  local status=0
  "$@" || status=$?
  wineserver -k || true
  wineserver -w || true
  return $status
}
if [ "${1:-}" = --wine-session ]; then
  shift
  wine_session "$@"
  exit
fi

jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Debug -DQELT_WITH_WERROR=ON
cmake --build "$build" -j "$jobs"

(unset DISPLAY WAYLAND_DISPLAY; wine_session ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE display)
xvfb-run -a -s "-screen 0 1280x800x24" "$self" --wine-session \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -L display
