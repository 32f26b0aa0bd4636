#!/usr/bin/env bash
# Runs a Windows program under Wine on an X screen of its own size.
#   on-screen.sh WIDTHxHEIGHT WINE WINESERVER PROGRAM [ARGUMENTS...]
# Wine takes its screen from the display its server's desktop first meets, and the qelt_wine
# fixture's server has met the leg's own screen: these runs use a prefix of their own (WINEPREFIX,
# made once and kept), whose server starts inside this run's Xvfb and stops with it. Runs in one
# prefix must not overlap (CTest: one RESOURCE_LOCK).
set -euo pipefail

size=$1 wine=$2 server=$3
shift 3
: "${WINEPREFIX:?WINEPREFIX must name the prefix of these runs}"
export WINEPREFIX WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

if [ -z "${QELT_ON_SCREEN:-}" ]; then
  # The server of an interrupted run would keep the screen it met.
  "$server" -k 2>/dev/null || true
  "$server" -w
  exec env QELT_ON_SCREEN="$size" xvfb-run -a -s "-screen 0 ${size}x24" bash "$0" "$size" "$wine" "$server" "$@"
fi

stop_server() {
  "$server" -k 2>/dev/null || true
  "$server" -w
}
trap stop_server EXIT

ready=$WINEPREFIX/.qelt-prefix-ready
if [ ! -f "$ready" ]; then
  "$wine" wineboot -i </dev/null >/dev/null 2>&1
  # No window manager runs under Xvfb: Wine draws the frames itself and waits for none.
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
  stop_server
  touch "$ready"
fi
# Started off the test runner's pipes, or it would hold them open after the run.
"$server" -p </dev/null >/dev/null 2>&1 || true
"$wine" "$@"
