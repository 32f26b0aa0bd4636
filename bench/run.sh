#!/usr/bin/env bash
# Measures the monitor's idle cost against its baselines, each figure side by side in one run
# (instruction counts interleaved, ours then its baseline; CPU time and memory of two programs
# running at the same time), and writes bench/RESULTS.md. Takes about nineteen minutes.
#   bench/run.sh [BUILD_DIR]     (default build-bench, an optimised build with debug info)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
build=${1:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_programs >/dev/null
built="commit $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':!bench/RESULTS.md' || echo ' with local changes')"
bin=$build/bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ticks=200
cold_ticks=101
refreshes=20
heap_ticks=100000
settle=5
seconds=60

rows=()
notes=()
# row FIGURE OURS BASELINE GOAL_OP GOAL COMMAND: GOAL_OP is "ratio<=" (ours / baseline), "<=" (ours
# alone), "beside<=" (ours alone, with the baseline beside it for scale and no ratio, which would
# read as the goal's) or "info" (a figure that shows where the cost lies, with no goal of its own).
row() {
    local figure=$1 ours=$2 base=$3 op=$4 goal=$5 command=$6
    local ratio met
    if [ "$op" = "beside<=" ]; then
        op="<="
        ratio="-"
    elif [ "$base" = "-" ]; then
        ratio="-"
    else
        ratio=$(awk -v a="$ours" -v b="$base" 'BEGIN { if (b == 0) print "inf"; else printf "%.2fx", a / b }')
    fi
    if [ "$op" = "info" ]; then
        met="-"
        goal="-"
    elif [ "$op" = "ratio<=" ]; then
        met=$(awk -v a="$ours" -v b="$base" -v g="$goal" 'BEGIN { print (b > 0 && a / b <= g) ? "met" : "NOT met" }')
        goal="≤ ${goal}x"
    else
        met=$(awk -v a="$ours" -v g="$goal" 'BEGIN { print (a <= g) ? "met" : "NOT met" }')
        goal="≤ ${goal}"
    fi
    rows+=("| $figure | $ours | $base | $ratio | $goal | $met | \`$command\` |")
    echo "$figure: ours $ours, baseline $base, $ratio, goal $goal: $met" >&2
}

# Instructions under callgrind, counted only inside the marked ticks; per tick.
callgrind_per() { # COUNT OUTPUT_FILE COMMAND...
    local count=$1 out=$2
    shift 2
    "$@" 2>"$out.log" >/dev/null
    awk -v n="$count" '/Collected :/ { printf "%.0f", $NF / n; found = 1 } END { if (!found) exit 1 }' "$out.log"
}

tick_cmd="valgrind --tool=callgrind --collect-atstart=no $bin/qelt_tick_bench"
for state in search connected; do
    ours=$(callgrind_per $ticks "$work/ours-$state" valgrind --tool=callgrind --collect-atstart=no \
        --callgrind-out-file="$work/ours-$state.out" "$bin/qelt_tick_bench" ours $state $ticks)
    bare=$(callgrind_per $ticks "$work/bare-$state" valgrind --tool=callgrind --collect-atstart=no \
        --callgrind-out-file="$work/bare-$state.out" "$bin/qelt_tick_bench" bare $state $ticks)
    if [ $state = search ]; then
        row "Instructions of one searching tick through the window's handler, ours / the bare layer calls of that tick" \
            "$ours" "$bare" "ratio<=" 1.5 "$tick_cmd ours|bare search $ticks"
    else
        row "Instructions of one connected tick through the window's handler, ours / the bare layer calls" \
            "$ours" "$bare" "ratio<=" 1.25 "$tick_cmd ours|bare connected $ticks"
    fi
done

# A connected tick right after one kind of the process's memory left every cache, ours and the
# bare layer calls; the median of $cold_ticks ticks each.
cold_cmd="$bin/qelt_cold_tick ours|bare connected $cold_ticks"
cold_ours=$("$bin/qelt_cold_tick" ours connected $cold_ticks)
cold_bare=$("$bin/qelt_cold_tick" bare connected $cold_ticks)
kind() { sed -n "s/^$2=//p" <<<"$1"; }
for k in none code all; do
    case $k in
    none) what="nothing flushed" ;;
    code) what="only the program's own code flushed" ;;
    all) what="every line the process has in memory flushed" ;;
    esac
    row "Where the connected cost lies: µs of one connected tick with $what, ours / the bare layer calls (median of $cold_ticks)" \
        "$(kind "$cold_ours" $k)" "$(kind "$cold_bare" $k)" info - "$cold_cmd"
done
notes+=("- A connected tick with one kind flushed, µs (ours / bare layer calls): $(paste -d' ' <(echo "$cold_ours") <(echo "$cold_bare" | cut -d= -f2) | awk '{ split($1, a, "="); printf "%s%s %s / %s", (NR > 1 ? "; " : ""), a[1], a[2], $2 }').")

# Device lists per connected refresh over libusb, then instructions against the bare loop.
lists() { "$bin/qelt_libusb_bench" "$1" $refreshes | sed -n 's/.*lists_per_refresh=\([0-9.]*\).*/\1/p'; }
ours_lists=$(lists ours)
bare_lists=$(lists bare)
row "USB device lists per connected refresh over libusb (the bare loop: one)" "$ours_lists" "$bare_lists" "<=" 2 \
    "$bin/qelt_libusb_bench ours|bare $refreshes"
usb_cmd="$bin/qelt_libusb_bench ours|bare $refreshes valgrind --tool=callgrind --instr-atstart=no"
ours_usb=$(callgrind_per $refreshes "$work/usb-ours" "$bin/qelt_libusb_bench" ours $refreshes \
    valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/usb-ours.out")
bare_usb=$(callgrind_per $refreshes "$work/usb-bare" "$bin/qelt_libusb_bench" bare $refreshes \
    valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/usb-bare.out")
row "Instructions per connected refresh over libusb, ours / a bare libusb loop (one list, one open, five transfers)" \
    "$ours_usb" "$bare_usb" "ratio<=" 1.5 "$usb_cmd"

heap=$("$bin/qelt_heap_bench" $heap_ticks | sed -n 's/.*growth_per_tick=\([-0-9.]*\).*/\1/p')
row "Heap growth over 1e5 connected ticks of the demo's window, bytes a tick" "$heap" "-" "<=" 0 \
    "$bin/qelt_heap_bench $heap_ticks"

# CPU and memory: ours and the minimal window side by side, three pairs of each state at once.
# With processors enough, each program runs on one of its own for the whole run.
# In three rounds: each moves every pair to other processors and swaps ours and the baseline
# between the two of some pairs, so that a processor the machine happens to load more than the
# others weighs on both sides instead of on one.
pairs=3
rounds=3
cpu_for() { # PAIR_INDEX STATE_INDEX ROUND -> "--cpu A,B" or nothing
    if [ "$(nproc)" -ge $((4 * pairs + 1)) ]; then
        local slot=$((($2 * pairs + $1 + 2 * $3) % (2 * pairs)))
        local a=$((1 + 2 * slot))
        if [ $((($1 + $3) % 2)) = 0 ]; then
            echo "--cpu $a,$((a + 1))"
        else
            echo "--cpu $((a + 1)),$a"
        fi
    fi
}
for round in $(seq 0 $((rounds - 1))); do
    script=""
    floor=""
    for i in $(seq 0 $((pairs - 1))); do
        script+="'$bin/qelt_cpu_host' $(cpu_for "$i" 0 "$round") $settle $seconds -- '$bin/qelt_sim_monitor' none -- '$bin/qelt_minimal_window' 300 >'$work/cpu-search-$round-$i.txt' & "
        script+="'$bin/qelt_cpu_host' $(cpu_for "$i" 1 "$round") $settle $seconds -- '$bin/qelt_sim_monitor' beta -- '$bin/qelt_minimal_window' 1000 >'$work/cpu-connected-$round-$i.txt' & "
        # Where the connected cost lies: the platform's calls alone against the minimal window,
        # and ours against those calls alone.
        floor+="'$bin/qelt_cpu_host' $(cpu_for "$i" 0 "$round") $settle $seconds -- '$bin/qelt_bare_window' -- '$bin/qelt_minimal_window' 1000 >'$work/cpu-bare-$round-$i.txt' & "
        floor+="'$bin/qelt_cpu_host' $(cpu_for "$i" 1 "$round") $settle $seconds -- '$bin/qelt_sim_monitor' beta -- '$bin/qelt_bare_window' >'$work/cpu-overbare-$round-$i.txt' & "
    done
    xvfb-run -a -s "-screen 0 1280x800x24" sh -c "$script wait"
    xvfb-run -a -s "-screen 0 1280x800x24" sh -c "$floor wait"
done
# The connected row's figure lies close to its goal, and on a loaded machine one pair's ratio
# strays by 0.2 either way (a median of nine by 0.05): more connected pairs, in rounds of their
# own, six at once on the processors of both states, moved as above.
more_rounds=3
for round in $(seq 0 $((more_rounds - 1))); do
    script=""
    for i in $(seq 0 $((pairs - 1))); do
        for s in 0 1; do
            script+="'$bin/qelt_cpu_host' $(cpu_for "$i" $s $((rounds + round))) $settle $seconds -- '$bin/qelt_sim_monitor' beta -- '$bin/qelt_minimal_window' 1000 >'$work/cpu-connected-more-$round-$s-$i.txt' & "
        done
    done
    xvfb-run -a -s "-screen 0 1280x800x24" sh -c "$script wait"
done
field() { sed -n "s/^$2 .*$3=\([0-9]*\).*/\1/p" "$1"; }
ms() { awk -v ns="$1" 'BEGIN { printf "%.2f", ns / 1e6 }'; }
host_cmd="xvfb-run -a $bin/qelt_cpu_host --cpu A,B $settle $seconds --"
measured=$((pairs * rounds))
connected_pairs=$((measured + 2 * pairs * more_rounds))
# The pair whose ratio is the median of all stands for the state.
median_pair() {
    local n
    n=$(find "$work" -maxdepth 1 -name "cpu-$1-*.txt" | wc -l)
    for f in "$work"/cpu-$1-*.txt; do
        echo "$(field "$f" A cpu_ns) $(field "$f" B cpu_ns) $f"
    done | awk '{ print $1 / $2, $3 }' | sort -n | sed -n "$(((n + 1) / 2))p" | cut -d' ' -f2
}
for state in search connected bare overbare; do
    median=$(median_pair $state)
    ours=$(ms "$(field "$median" A cpu_ns)")
    base=$(ms "$(field "$median" B cpu_ns)")
    all=""
    for g in "$work"/cpu-$state-*.txt; do
        all+="$(ms "$(field "$g" A cpu_ns)") / $(ms "$(field "$g" B cpu_ns)") ms (utime+stime $(field "$g" A cpu_ticks) / $(field "$g" B cpu_ticks) ticks); "
    done
    case $state in
    search)
        row "CPU ms over ${seconds} s, monitor searching, ours / a minimal Qt 6 window with five labels and a 300 ms timer (median of $measured pairs)" \
            "$ours" "$base" "ratio<=" 1.3 "$host_cmd $bin/qelt_sim_monitor none -- $bin/qelt_minimal_window 300"
        notes+=("- Searching, every pair (ours / minimal window): ${all%; }.") ;;
    connected)
        row "CPU ms over ${seconds} s, connected, ours / the same window with a 1000 ms timer (median of $connected_pairs pairs)" \
            "$ours" "$base" "ratio<=" 1.3 "$host_cmd $bin/qelt_sim_monitor beta -- $bin/qelt_minimal_window 1000"
        notes+=("- Connected, every pair (ours / minimal window): ${all%; }.") ;;
    bare)
        row "Where the connected cost lies: CPU ms over ${seconds} s, the minimal window whose 1000 ms timer makes only the connected tick's layer calls over the same platform / the minimal window (median of $measured pairs)" \
            "$ours" "$base" info - "$host_cmd $bin/qelt_bare_window -- $bin/qelt_minimal_window 1000"
        notes+=("- The tick's layer calls alone, every pair (that window / minimal window): ${all%; }.") ;;
    overbare)
        row "Where the connected cost lies: CPU ms over ${seconds} s, connected, ours / the window that makes only the tick's layer calls (median of $measured pairs)" \
            "$ours" "$base" info - "$host_cmd $bin/qelt_sim_monitor beta -- $bin/qelt_bare_window"
        notes+=("- Ours over the layer calls alone, every pair (ours / that window): ${all%; }.") ;;
    esac
done
for state in search connected; do
    f=$work/cpu-$state-0-0.txt
    row "RSS kB at the end of the ${seconds} s, $( [ $state = search ] && echo searching || echo connected ), ours / the minimal window" \
        "$(field "$f" A rss_kb)" "$(field "$f" B rss_kb)" "ratio<=" 1.1 "(the first CPU pair above)"
done

# The indicator beside the monitor's window: both over the same simulated platform held in one
# state, at the same time on one display and one session bus of their own, where qelt_tray_session
# is the notification area's host and counts the change signals the items send once settled.
# Three pairs of each state at once, in three rounds placed as the pairs above.
for round in $(seq 0 $((rounds - 1))); do
    script=""
    for i in $(seq 0 $((pairs - 1))); do
        script+="'$bin/qelt_cpu_host' $(cpu_for "$i" 0 "$round") $settle $seconds -- '$bin/qelt_sim_tray' none -- '$bin/qelt_sim_monitor' none >'$work/cpu-traysearch-$round-$i.txt' & "
        script+="'$bin/qelt_cpu_host' $(cpu_for "$i" 1 "$round") $settle $seconds -- '$bin/qelt_sim_tray' beta -- '$bin/qelt_sim_monitor' beta >'$work/cpu-trayconnected-$round-$i.txt' & "
    done
    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$bin/qelt_tray_session" $settle -- sh -c "$script wait" \
        >"$work/tray-session-$round.txt"
done
tray_cmd="xvfb-run -a dbus-run-session -- $bin/qelt_tray_session $settle -- $bin/qelt_cpu_host --cpu A,B $settle $seconds --"
for state in search connected; do
    median=$(median_pair tray$state)
    all=""
    for g in "$work"/cpu-tray$state-*.txt; do
        all+="$(ms "$(field "$g" A cpu_ns)") / $(ms "$(field "$g" B cpu_ns)") ms (utime+stime $(field "$g" A cpu_ticks) / $(field "$g" B cpu_ticks) ticks); "
    done
    if [ $state = search ]; then
        what="searching" sim=none
    else
        what="connected" sim=beta
    fi
    row "CPU ms over ${seconds} s, ${what}, the indicator (\`qelt-tray\`'s unit and entry) / the monitor's window, at the same time on one display (median of $measured pairs)" \
        "$(ms "$(field "$median" A cpu_ns)")" "$(ms "$(field "$median" B cpu_ns)")" "ratio<=" 1.2 \
        "$tray_cmd $bin/qelt_sim_tray $sim -- $bin/qelt_sim_monitor $sim"
    notes+=("- The indicator ${what}, every pair (indicator / monitor): ${all%; }.")
done
for state in search connected; do
    f=$work/cpu-tray$state-0-0.txt
    row "RSS kB at the end of the ${seconds} s, $( [ $state = search ] && echo searching || echo connected ), the indicator / the monitor's window" \
        "$(field "$f" A rss_kb)" "$(field "$f" B rss_kb)" "ratio<=" 1.2 "(the first indicator pair above)"
done
sum() { sed -n "s/^T .*$1=\([0-9]*\).*/\1/p" "$work"/tray-session-*.txt | awk '{ n += $1 } END { print n + 0 }'; }
tray_items=$(sum items)
if [ "$tray_items" -ne $((2 * measured)) ]; then
    echo "bench/run.sh: $tray_items of the $((2 * measured)) indicators registered an item with the host" >&2
    exit 1
fi
row "Change signals (\`NewIcon\`, \`NewToolTip\`, \`NewTitle\`, \`NewStatus\`, the menu's \`LayoutUpdated\` …) all $tray_items indicators above sent their host over the ${seconds} s: an unchanged refresh redraws nothing" \
    "$(sum item_signals)" "-" "<=" 0 "(the indicator pairs above)"

# A device that stops answering, beside the same window with a healthy one: both processes at
# once on one display, each with an emulated bus of its own; then, alone, the silent device with
# the driver stand-in's former behaviour, for the note.
silent_span=30
silent_settle=5
silent_cmd="xvfb-run -a $bin/qelt_silent_bench silent|healthy $silent_span $silent_settle"
xvfb-run -a -s "-screen 0 1280x800x24" sh -c "'$bin/qelt_silent_bench' silent $silent_span $silent_settle >'$work/silent.txt' & s=\$!; '$bin/qelt_silent_bench' healthy $silent_span $silent_settle >'$work/healthy.txt' & h=\$!; wait \$s && wait \$h"
xvfb-run -a -s "-screen 0 1280x800x24" "$bin/qelt_silent_bench" silent-before $silent_span $silent_settle >"$work/silent-before.txt"
value() { sed -n "s/.* $2=\([-0-9.]*\).*/\1/p" "$1"; }
percent() { awk -v s="$(value "$1" blocked_share)" 'BEGIN { printf "%.2f", s * 100 }'; }
row "With the emulated device silent, the share of wall time (%) the UI thread is blocked in the window's timer handler over ${silent_span} s, against the same window with the device healthy" \
    "$(percent "$work/silent.txt")" "$(percent "$work/healthy.txt")" "beside<=" 25 "$silent_cmd"
row "The \`_NET_WM_PING\` round trip p95, ms, during the silence, against the same window with the device healthy (a ping every 20 ms on average)" \
    "$(value "$work/silent.txt" ping_p95_ms)" "$(value "$work/healthy.txt" ping_p95_ms)" "beside<=" 100 "(the same pair)"
both() { echo "$(value "$work/silent.txt" "$1") / $(value "$work/healthy.txt" "$1")"; }
notes+=("- The silent device and the healthy one, side by side (silent / healthy): ticks in the ${silent_span} s $(both ticks); handler time $(both handler_ms) ms, the longest tick $(both longest_tick_ms) ms; control transfers that reached the device a refresh $(both transfers_per_refresh); \`_NET_WM_PING\` round trip over $(both pings) pings, p50 $(both ping_p50_ms) ms, p95 $(both ping_p95_ms) ms, max $(both ping_max_ms) ms.")
b=$work/silent-before.txt
notes+=("- The same silent device with the behaviour before a handle stopped asking after one timed-out transfer, for comparison only (a 250 ms timeout, each of the five requests of a refresh waiting it out; \`qelt_silent_bench silent-before\`, alone, after the pair): blocked $(percent "$b") % of the wall time, the longest tick $(value "$b" longest_tick_ms) ms, $(value "$b" transfers_per_refresh) transfers a refresh; \`_NET_WM_PING\` p50 $(value "$b" ping_p50_ms) ms, p95 $(value "$b" ping_p95_ms) ms, max $(value "$b" ping_max_ms) ms.")

# qelt-status: one reading as a whole process, then a watch, each against a program that makes the
# same reading straight on libusb and nothing else (qelt_bare_status). For one reading both are
# children of one process that emulates the Beta, run in turn: wall time over interleaved runs,
# then every instruction of one run of each under callgrind.
status=$build/programs/qelt-status
status_runs=101
"$bin/qelt_status_bench" wall $status_runs "$status" "$bin/qelt_bare_status" >"$work/status-wall.txt"
w=$work/status-wall.txt
row "Wall ms of one \`qelt-status --json\`, the whole process from its spawn to its exit, ours / a bare program that makes the same reading straight on libusb (median of $status_runs runs of each, interleaved)" \
    "$(value "$w" ours_ms)" "$(value "$w" bare_ms)" "ratio<=" 1.5 \
    "$bin/qelt_status_bench wall $status_runs $status $bin/qelt_bare_status"
status_once() { # NAME PROGRAM [ARGS]: every instruction of one run, the loader's and exit's included
    local name=$1
    shift
    callgrind_per 1 "$work/status-$name" "$bin/qelt_status_bench" once \
        valgrind --tool=callgrind --callgrind-out-file="$work/status-$name.out" "$@"
}
inclusive() { # CALLGRIND_OUT FUNCTION: the instructions of the function and all it called
    callgrind_annotate --inclusive=yes --threshold=100 "$1" |
        awk -v f=":$2 [" '!found && index($0, f) { gsub(",", "", $1); print $1; found = 1 } END { if (!found) print 0 }'
}
ours_once=$(status_once ours "$status" --json)
bare_once=$(status_once bare "$bin/qelt_bare_status")
row "Instructions of one \`qelt-status --json\`, the whole process (the loader, main, exit, every thread), ours / the bare libusb program" \
    "$ours_once" "$bare_once" "ratio<=" 1.5 \
    "$bin/qelt_status_bench once valgrind --tool=callgrind $status --json|$bin/qelt_bare_status"
for side in ours bare; do
    for f in _dl_start main libusb_init; do
        eval "${side}_$f=\$(inclusive \"\$work/status-$side.out\" $f)"
    done
done
row "Where those instructions lie: from main's entry to its return (main's inclusive count), ours / the bare libusb program" \
    "$ours_main" "$bare_main" info - "(the same pair)"
notes+=("- One \`qelt-status --json\`, instructions (ours / bare): the whole process $ours_once / $bare_once; the loader mapping and relocating the libraries before main (\`_dl_start\`) $ours__dl_start / $bare__dl_start; main $ours_main / $bare_main, of which \`libusb_init\` $ours_libusb_init / $bare_libusb_init; the rest (the libraries' initialisers, exit, libusb's event thread) $((ours_once - ours__dl_start - ours_main)) / $((bare_once - bare__dl_start - bare_main)).")
# A stage's share is a difference of two medians, and one that costs next to nothing can come out
# a little below zero.
stage() { awk -v a="$(value "$w" "$1")" -v b="$(value "$w" "$2")" 'BEGIN { printf "%+.2f", a - b }'; }
notes+=("- One \`qelt-status --json\`, where the wall time goes: the bare program ended after each of its stages, $status_runs rounds, the median ms from spawn to exit of each: the process alone (spawn, the loader, exit) $(value "$w" start_ms); then libusb_init, whose udev enumeration reads the testbed's sysfs, $(stage init_ms start_ms); the device list $(stage list_ms init_ms); the open $(stage open_ms list_ms); the five transfers and the close, each transfer's ioctls a series of socket round trips to the emulating thread, $(stage all_ms open_ms), to $(value "$w" all_ms) in all. Ours took $(value "$w" ours_ms) (fastest $(value "$w" ours_min_ms)), the bare program $(value "$w" bare_ms) (fastest $(value "$w" bare_min_ms)).")

# A watch beside the bare loop, each on a bus of its own emulated by a process of its own, three
# pairs at once in each of the three rounds as above; the emulating processes on processors of
# their own too, since only the programs' CPU time counts. Both read on the whole second from
# their start: half a second more of settling puts the stretch's ends between two readings, so
# that each has the same number of readings in it.
watch_settle=$settle.5
# watch_pairs NAME "A [ARGS]" "B [ARGS]" [RUNNER...]: the rounds of pairs into cpu-NAME-*.txt, each
# round under RUNNER when one is given; then every pair as a note's text, in $all.
watch_pairs() {
    local name=$1 a=$2 b=$3
    shift 3
    for round in $(seq 0 $((rounds - 1))); do
        local script=""
        for i in $(seq 0 $((pairs - 1))); do
            local emulators
            emulators=$(cpu_for "$i" 1 "$round" | sed 's/^--cpu/--emulator-cpu/')
            script+="'$bin/qelt_cpu_host' --usb-each beta $(cpu_for "$i" 0 "$round") $emulators $watch_settle $seconds -- $a -- $b >'$work/cpu-$name-$round-$i.txt' & "
        done
        "$@" sh -c "$script wait"
    done
    all=""
    for g in "$work"/cpu-$name-*.txt; do
        all+="$(ms "$(field "$g" A cpu_ns)") / $(ms "$(field "$g" B cpu_ns)") ms (utime+stime $(field "$g" A cpu_ticks) / $(field "$g" B cpu_ticks) ticks; transfers $(field "$g" A transfers) / $(field "$g" B transfers)); "
    done
}
watch_pairs watch "'$status' --watch" "'$bin/qelt_bare_status' --every 1000"
median=$(median_pair watch)
row "CPU ms over ${seconds} s, \`qelt-status --watch\` connected (a reading a second), ours / a bare libusb loop that lists, opens, makes the five transfers and closes every 1000 ms (median of $measured pairs)" \
    "$(ms "$(field "$median" A cpu_ns)")" "$(ms "$(field "$median" B cpu_ns)")" "ratio<=" 1.3 \
    "$bin/qelt_cpu_host --usb-each beta --cpu A,B --emulator-cpu C,D $watch_settle $seconds -- $status --watch -- $bin/qelt_bare_status --every 1000"
notes+=("- \`qelt-status --watch\`, every pair (ours / bare loop), with the control transfers each device was sent over the whole run, the ${watch_settle} s before the ${seconds} s included: ${all%; }.")

# The computer's side: qelt-status with it and with it left out (--no-path), in one PipeWire
# session of their own (qelt_pipewire_session: a daemon, WirePlumber, a null sink that is the
# emulated Beta and one stream at 176.4 kHz into it). Once, interleaved; then watching, in pairs
# as the watch above, every pair reading the same sink and stream.
host_runs=101
host_session=120
"$bin/qelt_pipewire_session" "$host_session" "$bin/qelt_status_bench" host $host_runs "$status" >"$work/host-once.txt"
h=$work/host-once.txt
row "Wall ms of one \`qelt-status --json\` with PipeWire running and one stream playing, the computer's side read / left out (\`--no-path\`) (median of $host_runs runs of each, interleaved)" \
    "$(value "$h" host_ms)" "$(value "$h" device_ms)" "ratio<=" 2 \
    "$bin/qelt_pipewire_session $host_session $bin/qelt_status_bench host $host_runs $status"
notes+=("- One \`qelt-status --json\` with PipeWire running, ms (read / left out): median $(value "$h" host_ms) / $(value "$h" device_ms), fastest $(value "$h" host_min_ms) / $(value "$h" device_min_ms).")
watch_pairs hostwatch "'$status' --watch" "'$status' --watch --no-path" "$bin/qelt_pipewire_session" $((seconds + 30))
median=$(median_pair hostwatch)
row "CPU ms over ${seconds} s, \`qelt-status --watch\` connected with PipeWire running and one stream playing, the computer's side followed / left out (\`--no-path\`) (median of $measured pairs)" \
    "$(ms "$(field "$median" A cpu_ns)")" "$(ms "$(field "$median" B cpu_ns)")" "ratio<=" 1.3 \
    "$bin/qelt_pipewire_session $((seconds + 30)) $bin/qelt_cpu_host --usb-each beta --cpu A,B --emulator-cpu C,D $watch_settle $seconds -- $status --watch -- $status --watch --no-path"
notes+=("- \`qelt-status --watch\` with PipeWire, every pair (followed / left out), with the control transfers each device was sent: ${all%; }.")

{
    echo "# Idle cost against its baselines"
    echo
    echo "Written by \`bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), built from $built,"
    echo "$(nproc) CPUs, kernel $(uname -r). Each ratio compares figures taken in the same run."
    echo
    echo "| figure | ours | baseline | ratio | goal | | command |"
    echo "|---|---|---|---|---|---|---|"
    printf '%s\n' "${rows[@]}"
    echo
    printf '%s\n' "${notes[@]}"
    echo
    cat <<'EOF'
## How each figure is measured

- **Instructions.** No hardware counter can be read on this machine (`perf stat -e instructions
  true` reports it "not supported"), so callgrind counts the instructions executed. The programs
  mark what counts with callgrind's client requests; the figure is the count divided by the
  ticks counted, after warm-up ticks that are not.
- **Searching tick:** nothing supported attached, one device no one serves (as a root hub) on
  the simulated bus. Ours: `TForm1::Timer1Timer`. Baseline: the SetupAPI calls of that tick,
  made directly (class list, enumeration until no more items, destroy).
- **Connected tick:** a Beta that plays PCM. Ours: `TForm1::Timer1Timer`. Baseline: the same
  enumeration with its detail fetch, `CreateFileA`, the register write and the four reads in
  the kernel-streaming form (buffers from `LocalAlloc`), `CloseHandle`. Both run over the same
  driver stand-in and simulated device, whose bus keeps no record of transfers (the record
  is for the tests).
- **libusb:** `qelt_libusb_bench` emulates a Beta with umockdev and runs the refreshes in a
  child process, apart from the emulation as the monitor is apart from a real device; every
  thread of the child counts. Ours: `TForm1::Timer1Timer` over the driver stand-in and the
  libusb transport. Bare: `libusb_get_device_list`, the device found by its IDs,
  `libusb_open`, five `libusb_control_transfer`, `libusb_close`, the list freed. The bench
  interposes `libusb_get_device_list` to count the lists, and checks that both sent the same
  five requests a refresh.
- **Heap:** `mallinfo2()` (`uordblks` + `hblkhd`) before and after 1e5 connected ticks (after 1000 not
  counted) of the demo's composition: the window over the driver stand-in and a simulated
  Beta that plays. The bus keeps no record of transfers, as in the demo.
- **CPU:** `qelt_cpu_host` starts ours and the minimal window at the same time on one Xvfb
  display, lets 5 s pass so that start-up is not counted, and reads each process's CPU time
  at the start and the end of the next 60 s: utime+stime from `/proc/PID/stat` (listed
  under the table) and, for the ratio, the same kernel accounting to the nanosecond from
  `/proc/PID/task/*/schedstat`, since utime+stime comes in clock ticks of 10 ms and the
  figures are a few ticks. Three such pairs run for each state at once, each program on a
  processor of its own (when there are 13 or more), in three rounds that move every pair to
  other processors and swap ours and the baseline within some pairs; the pair with the
  median ratio of the nine stands for the state. The connected state, whose figure lies
  closest to its goal, has three rounds more of six connected pairs at once: the median of 27.
  Unpinned, a program that the scheduler moves finds every cache cold, and single pairs then
  range from 0.5x to 2.2x; pinned, single pairs still range about 20 % either way.
- **Ours, for CPU and RSS,** is the monitor's entry over the driver stand-in and a simulated
  device held in one state (`qelt_sim_monitor`): under umockdev every emulated control
  transfer is a socket round trip to the emulating process, which alone costs more than the
  whole minimal window and says nothing about the monitor. The simulated bus keeps no record
  of transfers there, as the demo's and a device keep none; the record is for the tests.
- **Where the connected cost lies** (the two rows without a goal): `qelt_bare_window` is the
  minimal window whose timer makes the connected tick's layer calls (the instruction row's
  baseline) over the same simulated platform as `qelt_sim_monitor`, and nothing else. Beside
  the minimal window it shows what the platform below costs once a second: on Linux the
  layer, the driver stand-in and the simulated device run in the process, where on Windows the
  kernel and the device are. Beside ours it shows what the monitor adds on top of those calls.
  Each round runs their pairs after the first pairs, the same way.
- **A cold tick** (the three rows in µs): `qelt_cold_tick` runs a connected tick, ours or the
  bare layer calls, over the same simulated platform, flushes one kind of the process's memory
  from every cache (`clflush` on each line of every resident page of that kind), and times the
  next tick; the median of 101 for each kind. The kinds: the program's own code and its own
  data, the C and C++ runtimes, the other libraries (Qt), anonymous memory (the heap) and the
  stack. A tick a second apart on a machine that runs anything else finds most of its memory
  evicted, and the time a warm tick takes is a small part of a cold one: what a tick costs is
  the memory it fetches again, most of it the code it runs. Flushing a large kind also evicts
  address translations, which adds a little of its own.
- **RSS:** `VmRSS` from `/proc/PID/status` at the end of the same 60 s.
- **The indicator** (its two CPU rows, two RSS rows and the count of change signals):
  `qelt_sim_tray` is `qelt-tray`'s unit and entry (`TrayMain`) over the same simulated platform
  as `qelt_sim_monitor`, reading the computer's side at each connected refresh as `qelt-tray`
  does (sysfs, ALSA, PipeWire when its daemon runs; none runs in the bench), beside
  `qelt_sim_monitor` in the same state; CPU and RSS as for the window above, three pairs a state
  in the same three rounds, the pair with the median ratio standing for the state. It needs a
  notification area: each round runs in a session bus of its own (`dbus-run-session`) where
  `qelt_tray_session` is the StatusNotifierWatcher and the notification server (the tests' own,
  `tests/tray/tray_host.*`), so that Qt's tray icon is a StatusNotifierItem on that bus as on a
  desktop. From the 5 s of settling to the end it counts every change signal of the items and
  their menus (`NewIcon`, `NewToolTip`, `NewTitle`, `NewStatus`, `NewAttentionIcon`,
  `NewOverlayIcon`, `LayoutUpdated`, `ItemsPropertiesUpdated`): in one state each refresh reads
  the same, and the goal is none. A round whose indicators did not all register is an error.
- **A silent device** (the share of wall time blocked, and the `_NET_WM_PING` row):
  `qelt_silent_bench` is the monitor's entry composed as `programs/monitor.cpp` composes it (the
  libusb transport with its 100 ms control timeout, the driver stand-in with the three models,
  `ProjectMain()`), on Xvfb through Qt's xcb platform, over a Beta that plays PCM, emulated
  with umockdev in the same process (the emulation answers on umockdev's own thread). A timer
  made before the entry wraps the window's timer handler once the loop runs and times each tick
  with a steady clock. After 5 s the device goes silent (it never completes a URB; libusb
  discards it at the timeout) or, in the baseline process, stays healthy; over the next 30 s
  the share is the handler's time within the span over the span's wall time. The two processes
  run at the same time on one display, each with a bus of its own, and each ends by closing its
  window (`Form1->Close()`), as a user's close does. Under umockdev the wait for a URB is a busy
  one, so the silent process spends CPU time where a kernel would let it sleep; the share is of
  wall time and not affected. The goals of this row and the next are on the silent figure alone,
  so their ratio column is `-`; the healthy figure stands beside it for scale.
- **`_NET_WM_PING`:** a thread of the same program, on an X connection of its own, plays the
  window manager's part. It finds the window by its title and `_NET_WM_PID`, checks that
  `WM_PROTOCOLS` lists `_NET_WM_PING` (Qt lists `WM_DELETE_WINDOW`, `WM_TAKE_FOCUS`,
  `_NET_WM_PING` and `_NET_WM_SYNC_REQUEST`), and sends the window a `WM_PROTOCOLS`
  ClientMessage (format 32; l[0] `_NET_WM_PING`, l[1] a serial in the timestamp's place, l[2]
  the window) every 20 ms on average, without waiting for replies; the gaps are drawn between 10
  and 30 ms, so that the pings do not meet the one-second ticks at the same few phases each time.
  Qt answers on the UI thread, sending the message back to the root window with StructureNotify
  and SubstructureRedirect as the event mask: the pinger selects StructureNotify on the root
  (SubstructureNotify gets nothing; SubstructureRedirect is a window manager's, and taken it
  would keep the window from being mapped) and matches each reply by its window and serial. The
  round trip runs from send to reply, for every ping sent within the 30 s; each must be answered.
  p50, p95 and max by nearest rank. The goal: at the 95th percentile a ping waits less than one
  control timeout.
- **`qelt-status`, one reading** (the wall-time and instruction rows): `qelt_status_bench`
  emulates a Beta that plays PCM with umockdev, as `qelt_emulated_monitor` does, and starts each
  program as its child (`posix_spawn`, standard output into memory): the child inherits the
  preload and the testbed, sees the emulated device, and has every request answered on the
  bench's umockdev thread. Ours: `qelt-status --json` as built. Bare: `qelt_bare_status`, which
  makes `libusb_init`, `libusb_get_device_list`, finds the Beta by its IDs, `libusb_open`, writes
  0 to register 0 (request type 0x43, request 0x90), reads registers 0xA4-0xA7 (0xC3, 0x91, one
  byte each), `libusb_close`, frees the list, `libusb_exit`, and prints the four bytes; it uses
  libusb and the C library only, and links no C++ runtime. Each run must exit with status 0 and
  print the reading (the JSON's state, format and rate, or the four bytes), and the emulated
  firmware's record of setup packets must grow by exactly those five requests in that order.
  Wall time runs from the spawn to the end of `waitpid`, on a steady clock, for 101 runs of each
  taken in turn (ours, bare, ours, ...); the row gives the medians. For the note, 101 rounds of
  the bare program ended after each of its stages (`--until start|init|list|open`, then whole);
  a stage's share is the difference of two medians. Instructions: one run of each under
  `valgrind --tool=callgrind`, started by the bench as its child, counting everything the process
  executes from its first instruction to its exit, in every thread: the loader, the libraries'
  initialisers, main, the exit handlers, libusb's event thread (the umockdev preload's share is
  in both). The row below it, and the note, take inclusive counts from `callgrind_annotate`.
- **`qelt-status --watch`** (its CPU row): `qelt_cpu_host --usb-each beta` starts two emulating
  processes, each with a bus of its own and a Beta that plays, and each starts its program as its
  child. A bus shared by the two would not be fair: one emulating thread would answer both,
  each program waiting out the other's requests. Ours: `qelt-status --watch`
  (a reading every second once connected, printing only changes); bare: `qelt_bare_status
  --every 1000`, the same reading every 1000 ms from the start of the last, sleeping in
  `sigtimedwait` between and printing only changes. CPU time as for the window above: schedstat
  of every thread of the program, libusb's event thread included, over 60 s after 5.5 s (both
  read on the whole second from their start, so the stretch's ends fall half-way between two
  readings and both have the same sixty readings in it). Each program runs on a processor of its
  own and each emulating process on another of its own, three pairs at once in the same three
  rounds; the pair with the median ratio of the nine stands for the row. Under umockdev each
  emulated transfer is a series of socket round trips: the preload forwards the submit and reap
  ioctls and their data to the emulating process, whose thread answers. Only the program's CPU
  time counts. It holds the preload's side of every request, some 300 system calls a reading,
  alike in both; the emulating process's share, which with a real device the kernel would do
  inside the program's own system calls, is not counted. Each device's record must be whole
  readings of the five requests; the counts over the whole run are in the note.
- **The computer's side** (its two rows): `qelt_pipewire_session` starts a PipeWire daemon,
  WirePlumber and a D-Bus bus of their own, a null sink that carries the emulated Beta's USB
  properties (its bus path: port 2 below 0000:00:14.0) at 176.4 kHz and one `pw-cat` stream at
  176.4 kHz, 16 bits into it, and runs the bench inside. Once: `qelt_status_bench host` times
  `qelt-status --json` against `qelt-status --json --no-path` as the one-reading row above,
  interleaved, each run checked to print a `bit-perfect` path (it found the sink and its
  stream) or none. Watching: `qelt-status --watch` against `qelt-status --watch --no-path`,
  measured as the watch above, all pairs of a round reading the one sink and stream; PipeWire
  is followed by its events, so a reading with the path adds only ALSA's and sysfs's few files
  and a look at the view the connection keeps. The daemon's own CPU time is not counted.

Run it with `bench/run.sh` (it installs what is missing, builds `build-bench` and takes about
nineteen minutes); the test command does not run it.
EOF
} >bench/RESULTS.md
echo "wrote bench/RESULTS.md" >&2
