#!/usr/bin/env bash
# check-wayland-session.sh WESTON PROBE_MODULE PROGRAM APP_ID
# Runs the program in a Wayland-only session of its own (a headless Weston, no DISPLAY, no
# QT_QPA_PLATFORM) and checks that it maps its window with the app id docks match against the
# desktop entry, that the compositor's close request ends it with status 0, and that it says
# nothing on stdout or stderr meanwhile. The probe module tells what Weston sees and asks the
# window to close on SIGUSR2 (weston-window-probe.c).
set -euo pipefail
weston=$1 program=$3 app_id=$4
# Weston looks for a relative module name in its own folder.
probe=$(realpath "$2")
title='Qelt USB Audio Infomation V1.2'
dir=$(mktemp -d)
compositor='' app=''
cleanup() {
  set +e
  for process in $app $compositor; do
    kill "$process"
    wait "$process"
  done 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "$*" >&2
  echo "--- what the compositor saw:" >&2
  cat "$dir/report" >&2 2>/dev/null
  echo "--- the program's stderr:" >&2
  cat "$dir/stderr" >&2 2>/dev/null
  echo "--- Weston's log (last lines):" >&2
  tail -n 20 "$dir/weston.log" >&2 2>/dev/null
  exit 1
}
# Whether the compositor reported a line matching this pattern, whole.
reported() { grep -qx -- "$1" "$dir/report" 2>/dev/null; }

# mktemp -d makes the folder private (0700), as libwayland wants XDG_RUNTIME_DIR.
export XDG_RUNTIME_DIR=$dir
QELT_PROBE_REPORT=$dir/report "$weston" --backend=headless-backend.so --socket=qelt-test --no-config \
  --idle-time=0 --modules="$probe" --log="$dir/weston.log" >/dev/null 2>&1 &
compositor=$!
for _ in $(seq 400); do
  [ -S "$dir/qelt-test" ] && reported ready && break
  kill -0 "$compositor" 2>/dev/null || fail "Weston ended before it accepted clients"
  sleep 0.1
done
[ -S "$dir/qelt-test" ] && reported ready || fail "Weston did not start within 40 s"

# In a sanitized build a leak still shows on stderr; the tally of suppressed ones is not the
# program's to print.
env -u DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE -u WAYLAND_SOCKET -u WAYLAND_DEBUG \
  WAYLAND_DISPLAY=qelt-test \
  LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0" \
  "$program" >"$dir/stdout" 2>"$dir/stderr" &
app=$! pid=$!
# A sanitized build on a loaded machine may take many seconds to map its window; a program that
# ended meanwhile is reported as such.
window=''
for _ in $(seq 400); do
  window=$(grep "^window pid=$pid " "$dir/report" || true)
  [ -n "$window" ] && break
  if ! kill -0 "$app" 2>/dev/null; then
    status=0
    wait "$app" || status=$?
    app=''
    fail "the program ended with status $status before its window was mapped"
  fi
  sleep 0.1
done
[ -n "$window" ] || fail "no window of the program was mapped within 40 s"
[ "$(printf '%s\n' "$window" | wc -l)" -eq 1 ] || fail "the program mapped more than one window"
[ "$window" = "window pid=$pid app_id=$app_id title=$title" ] ||
  fail "the compositor saw: $window; expected app id $app_id and title '$title'"

kill -USR2 "$compositor"
for _ in $(seq 400); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "the program did not end within 40 s of the close request"
status=0
wait "$app" || status=$?
app=''
reported "close pid=$pid app_id=$app_id" || fail "the compositor asked no window to close"
[ "$status" -eq 0 ] || fail "the program ended with status $status after the close request; expected 0"
[ ! -s "$dir/stdout" ] || fail "the program wrote to stdout: $(cat "$dir/stdout")"
[ ! -s "$dir/stderr" ] || fail "the program wrote to stderr"
