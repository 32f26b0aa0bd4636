#!/usr/bin/env bash
# Runs a Windows program under Wine on X screens of its own.
#   on-screen.sh SCREENS WORK_AREA DPI WINE WINESERVER PROGRAM [ARGUMENTS...]
# SCREENS: WIDTHxHEIGHT+X+Y, comma separated, the primary first; WORK_AREA: LEFT,TOP,WIDTH,HEIGHT, the
# part of a single screen that windows may cover (as a task bar leaves it; Wine takes it from the
# root window's _NET_WORKAREA, as a desktop's panel sets it), or - for all of it; DPI: the dots per
# inch set in the prefix for this run (the prefix is shared, so every run sets its own).
# Wine takes its screens from the display its server's desktop first meets, and the qelt_wine
# fixture's server has met the leg's own screen: these runs use a prefix of their own (WINEPREFIX,
# made once and kept), whose server starts inside this run's X server and stops with it. One screen
# is an Xvfb of that size; several are the heads of a nested Xephyr, which places each where it is
# told (Xvfb puts every head at the origin), seen by Wine through Xinerama. Runs in one prefix must
# not overlap (CTest: one RESOURCE_LOCK).
set -euo pipefail

screens=$1 work_area=$2 dpi=$3 wine=$4 server=$5
shift 5
: "${WINEPREFIX:?WINEPREFIX must name the prefix of these runs}"
export WINEPREFIX WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

IFS=, read -r -a heads <<<"$screens"
parse() { # WIDTHxHEIGHT+X+Y -> "WIDTH HEIGHT X Y"
  [[ $1 =~ ^([0-9]+)x([0-9]+)([+-][0-9]+)([+-][0-9]+)$ ]] || { echo "on-screen.sh: bad screen $1" >&2; exit 2; }
  echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]} $((BASH_REMATCH[3])) $((BASH_REMATCH[4]))"
}

if [ -z "${QELT_ON_SCREEN:-}" ]; then
  # The server of an interrupted run would keep the screens it met.
  "$server" -k 2>/dev/null || true
  "$server" -w
  # The host's screen holds every head, from the top-left-most one.
  min_x=0 min_y=0 max_x=0 max_y=0
  for head in "${heads[@]}"; do
    read -r w h x y <<<"$(parse "$head")"
    if ((x < min_x)); then min_x=$x; fi
    if ((y < min_y)); then min_y=$y; fi
  done
  for head in "${heads[@]}"; do
    read -r w h x y <<<"$(parse "$head")"
    if ((x - min_x + w > max_x)); then max_x=$((x - min_x + w)); fi
    if ((y - min_y + h > max_y)); then max_y=$((y - min_y + h)); fi
  done
  # No reset when the last client goes: the work area set before Wine starts must stay.
  exec env QELT_ON_SCREEN=1 QELT_MIN_X=$min_x QELT_MIN_Y=$min_y \
    xvfb-run -a -s "-screen 0 ${max_x}x${max_y}x24 -noreset" bash "$0" "$screens" "$work_area" "$dpi" "$wine" "$server" "$@"
fi

nested=
stop() {
  "$server" -k 2>/dev/null || true
  "$server" -w
  if [ -n "$nested" ]; then kill "$nested" 2>/dev/null || true; wait "$nested" 2>/dev/null || true; fi
}
trap stop EXIT

if [ "${#heads[@]}" -gt 1 ]; then
  # Xephyr's heads, the primary first (Wine's primary is Xinerama's first head, and it puts its origin
  # at 0,0), each at its place from the top-left-most one.
  arguments=()
  for head in "${heads[@]}"; do
    read -r w h x y <<<"$(parse "$head")"
    arguments+=(-origin "$((x - QELT_MIN_X)),$((y - QELT_MIN_Y))" -screen "${w}x${h}")
  done
  # It writes its display's number when it is ready.
  told=$(mktemp -u)
  mkfifo "$told"
  Xephyr -displayfd 3 +xinerama -noreset "${arguments[@]}" 3>"$told" >/dev/null 2>&1 &
  nested=$!
  number=
  read -r -t 20 number <"$told" || true
  rm -f "$told"
  if [ -z "$number" ]; then echo "on-screen.sh: Xephyr did not start" >&2; exit 1; fi
  export DISPLAY=:$number
fi
if [ "$work_area" != "-" ]; then
  xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "$work_area"
fi

prepared=$WINEPREFIX/.qelt-prefix-ready-xinerama
if [ ! -f "$prepared" ]; then
  "$wine" wineboot -i </dev/null >/dev/null 2>&1
  # No window manager runs under Xvfb: Wine draws the frames itself and waits for none. The screens
  # are Xinerama's heads (Xvfb's RandR tells of one screen only).
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v UseXRandR /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
  "$server" -k 2>/dev/null || true
  "$server" -w
  touch "$prepared"
fi
# Started off the test runner's pipes, or it would hold them open after the run.
"$server" -p </dev/null >/dev/null 2>&1 || true
# Read by each process as it starts.
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f </dev/null >/dev/null 2>&1
"$wine" "$@"
