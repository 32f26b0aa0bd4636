#!/usr/bin/env bash
# check-accessibility.sh [--orca] PROGRAM
# Runs check-accessibility.py (with --orca, check-accessibility-orca.py) against PROGRAM in a
# session of its own, as a desktop with a screen reader has it: a virtual X screen, a D-Bus
# session bus, and on it the accessibility bus that AT-SPI runs on.
set -euo pipefail
check=check-accessibility.py
option=()
if [ "${1:-}" = --orca ]; then
  check=check-accessibility-orca.py
  option=(--orca)
  shift
fi
program=$(realpath "$1")
here=$(dirname "$(realpath "$0")")

if [ -z "${QELT_ACCESSIBILITY_SESSION:-}" ]; then
  dir=$(mktemp -d)
  xvfb=''
  cleanup() {
    set +e
    [ -n "$xvfb" ] && kill "$xvfb" && wait "$xvfb" 2>/dev/null
    rm -rf "$dir"
  }
  trap cleanup EXIT
  # Xvfb picks a free display itself and names it once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
  [ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$(cat "$dir/display")
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  status=0
  # dbus-daemon says, as root, that it cannot raise its file limit: nothing of the test's.
  QELT_ACCESSIBILITY_SESSION=1 dbus-run-session -- "$0" "${option[@]}" "$program" 2> >(grep -v 'Failed to set fd limit' >&2) ||
    status=$?
  exit $status
fi

# The session bus starts the accessibility bus's launcher (at-spi-bus-launcher) on this first
# request for it, as a desktop session does; it ends with the session bus.
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
  sleep 0.1
done
# pyatspi is Debian's, for Debian's Python: not another python3 on the PATH.
/usr/bin/python3 "$here/$check" "$program"
