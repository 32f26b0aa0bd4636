#!/usr/bin/env bash
# Installs what is missing, then cross-builds the Windows program and its installer:
#   build-windows-release/programs/qelt-monitor.exe            the program, one file
#   build-windows-release/programs/qelt-status.exe             qelt-status for the command prompt
#   build-windows-release/programs/qelt-tray.exe               the indicator in the notification area
#   build-windows-release/installer/qelt-monitor-1.2-setup.exe  its installer
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh windows
build=build-windows-release
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQELT_WITH_TESTS=OFF
cmake --build "$build"
cpack -G NSIS --config "$build/CPackConfig.cmake" -B "$build/installer" >/dev/null
ls -l "$build"/programs/qelt-monitor.exe "$build"/programs/qelt-status.exe "$build"/programs/qelt-tray.exe \
  "$build"/installer/qelt-monitor-*-setup.exe
