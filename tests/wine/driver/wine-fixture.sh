#!/usr/bin/env bash
# The Wine prefix the Windows tests run in, with the test driver installed and running.
#   wine-fixture.sh start WINE WINESERVER DRIVER_SYS INSTALLER_EXE
#   wine-fixture.sh stop WINESERVER
# WINEPREFIX names the prefix. It is made once and kept for later runs; a rebuilt driver
# replaces the installed one.
set -euo pipefail

: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
export WINEPREFIX WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

stop_server() {
  "$1" -k 2>/dev/null || true
  "$1" -w
}

case "${1:-}" in
start)
  wine=$2 server=$3 sys=$4 installer=$5
  ready=$WINEPREFIX/.qelt-prefix-ready
  installed=$WINEPREFIX/drive_c/windows/system32/drivers/$(basename "$sys")

  if [ ! -f "$ready" ]; then
    "$wine" wineboot -i </dev/null >/dev/null 2>&1
    # No window manager runs under Xvfb: Wine draws the frames itself, as Windows does, and
    # does not wait for a manager to map or withdraw a window (2 s each time).
    "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
    # Wine's own fonts (Marlett for the caption buttons, MS Sans Serif) are found only here.
    ln -sf /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    # The services of a prefix being made load no driver installed right after: start afresh.
    stop_server "$server"
    touch "$ready"
  fi
  if [ -f "$installed" ] && ! cmp -s "$sys" "$installed"; then
    # The running driver maps its file: replace it only with the server stopped.
    stop_server "$server"
    cp "$sys" "$installed"
  fi
  # The server and Wine's services keep the stdio of whatever starts them: start them on
  # /dev/null, or they hold the test runner's pipes open after each test.
  "$server" -p </dev/null >/dev/null 2>&1 || true
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1
  "$wine" "$installer"
  ;;
stop)
  stop_server "$2"
  ;;
*)
  echo "usage: $0 start WINE WINESERVER DRIVER_SYS INSTALLER_EXE | stop WINESERVER" >&2
  exit 2
  ;;
esac
