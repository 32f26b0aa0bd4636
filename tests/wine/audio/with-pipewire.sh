#!/usr/bin/env bash
# Runs a command with a PipeWire daemon of its own behind PulseAudio's protocol (pipewire-pulse),
# WirePlumber and a D-Bus session bus, in a runtime folder of its own, and one null sink in it:
# Wine's PulseAudio driver then lists that sink as a render endpoint.
#   with-pipewire.sh SINK_DESCRIPTION RATE COMMAND [ARGUMENTS...]
set -euo pipefail

description=$1 rate=$2
shift 2
# In /tmp, not $TMPDIR: the daemons' sockets live here and a socket's path must fit in 108 bytes.
# The folder goes again when the command ends.
dir=$(mktemp -d /tmp/qelt-wine-pipewire-XXXXXX)
chmod 700 "$dir"
pids=()
finish() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap finish EXIT

export XDG_RUNTIME_DIR=$dir XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state XDG_DATA_HOME=$dir/data
export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus PULSE_SERVER=unix:$dir/pulse/native
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
mkdir -p "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_DATA_HOME"

dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$dir/dbus.log" 2>&1 &
pids+=($!)
pipewire >"$dir/pipewire.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do pw-cli info 0 >/dev/null 2>&1 && break; sleep 0.05; done
pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
pids+=($!)
wireplumber >"$dir/wireplumber.log" 2>&1 &
pids+=($!)
pw-cli create-node adapter "{ factory.name=support.null-audio-sink node.name=qelt-test-sink \
  node.description=\"$description\" media.class=Audio/Sink audio.rate=$rate audio.position=[FL FR] \
  object.linger=true }" >/dev/null
for _ in $(seq 200); do [ -S "$dir/pulse/native" ] && break; sleep 0.05; done

"$@"
