#!/usr/bin/env bash
# check-window-identity.sh PROGRAM DESKTOP_ENTRY
# Runs the program on a virtual X screen of its own and checks what docks and task switchers
# read from its window: the class names the desktop entry, and the window carries an icon.
set -euo pipefail
program=$1
entry=$(basename "$2" .desktop)
dir=$(mktemp -d)
xvfb='' app=''
cleanup() {
  set +e
  for pid in $app $xvfb; do
    kill "$pid"
    wait "$pid"
  done 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "$*" >&2; exit 1; }

# Xvfb picks a free display itself and names it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || fail "Xvfb did not start"
DISPLAY=:$(cat "$dir/display")
export DISPLAY
# The display is named before every way in to it is ready: wait until a client gets in.
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || fail "Xvfb on $DISPLAY accepts no client"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

"$program" &
app=$!
window=''
# A sanitized build on a loaded machine may take many seconds to show its window; a program
# that ended meanwhile is reported as such.
for _ in $(seq 400); do
  window=$(xwininfo -root -tree | awk '!found && /"Qelt USB Audio Infomation V1.2"/ { print $1; found = 1 }')
  [ -n "$window" ] && break
  if ! kill -0 "$app" 2>/dev/null; then
    status=0
    wait "$app" || status=$?
    app=''
    fail "the program ended with status $status before its window appeared"
  fi
  sleep 0.1
done
[ -n "$window" ] || fail "no window appeared within 40 s"

class=$(xprop -id "$window" WM_CLASS)
[ "$class" = "WM_CLASS(STRING) = \"$entry\", \"$entry\"" ] || fail "window class: $class; expected $entry"
xprop -id "$window" _NET_WM_ICON >"$dir/icon"
grep -q 'Icon (128 x 128)' "$dir/icon" || fail "the window has no 128 x 128 icon"
