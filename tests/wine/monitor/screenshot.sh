#!/usr/bin/env bash
# The README's picture of the Windows window: qelt-monitor.exe under Wine, on a virtual X screen,
# with a Beta at the test driver playing PCM 176.4 kHz 32 bits. Needs a Windows build tree that
# scripts/test-windows.sh has built (its prefix and test driver are used).
#   tests/wine/monitor/screenshot.sh [BUILD_DIR] [OUTPUT.png]
set -euo pipefail
build=$(realpath "${1:-build-windows}")
out=$(realpath -m "${2:-docs/screenshot-windows.png}")
if [ -z "${QELT_ON_SCREEN:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" env QELT_ON_SCREEN=1 bash "$0" "$build" "$out"
fi

wine=$(sed -n 's/^QELT_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
bmp=$(mktemp --suffix=.bmp)
trap 'rm -f "$bmp"; ctest --test-dir "$build" -R "^windows.wine.stop$" >/dev/null' EXIT
ctest --test-dir "$build" -R '^windows.wine.start$' --output-on-failure >/dev/null
WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
  "$wine" "$build/tests/wine/monitor/windows_monitor_tests.exe" \
  "Z:$build/programs/qelt-monitor.exe" --screenshot "Z:$bmp"
convert "$bmp" -strip "$out"
echo "$out"
