#!/usr/bin/env bash
# Fuzzes every input surface of tests/fuzz with libFuzzer, SECONDS each (default 60), all at once:
# installs clang and its fuzzer runtime when missing, builds the targets with AddressSanitizer and
# UndefinedBehaviorSanitizer, seeds each corpus from the committed one and keeps what libFuzzer
# adds in QELT_FUZZ_CORPUS (default ~/.cache/qelt-fuzz), outside the repository. Findings land in
# its artifacts/ folder, logs in logs/. Not part of CI: the test command only replays the corpus.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/deps.sh fuzz

root=${QELT_FUZZ_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/qelt-fuzz}
targets=(layout jpeg request discovery)
# Longest input each target is given: enough for every field its script reads, short enough to
# keep the runs fast (longer seeds are cut to it).
declare -A max_len=([layout]=8192 [jpeg]=16384 [request]=4096 [discovery]=4096)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DQELT_WITH_TESTS=OFF -DQELT_WITH_FUZZING=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
export QT_QPA_PLATFORM=offscreen
mkdir -p "$root/artifacts" "$root/logs"

pids=()
for t in "${targets[@]}"; do
  corpus=$root/$t
  mkdir -p "$corpus"
  while read -r seed; do
    [ -z "$seed" ] && continue
    if [ -d "$seed" ]; then cp -n "$seed"/* "$corpus"/; else cp -n "$seed" "$corpus"/; fi
  done <"build-fuzz/fuzz/$t.seeds"
  before=$(find "$corpus" -type f | wc -l)
  echo "$before" >"$root/logs/$t.before"
  build-fuzz/tests/fuzz/fuzz_$t -max_total_time="$seconds" -max_len="${max_len[$t]}" \
    -artifact_prefix="$root/artifacts/$t-" -print_final_stats=1 "$corpus" >"$root/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then verdict=green; else verdict=FAILED; failed=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$root/logs/$t.log" | grep -o '[0-9]*$' || echo '?')
  cov=$(grep -o 'cov: [0-9]*' "$root/logs/$t.log" | tail -1 | grep -o '[0-9]*' || echo '?')
  now=$(find "$root/$t" -type f | wc -l)
  printf '%-10s %-6s %10s runs  cov %5s  corpus %s -> %s\n' "$t" "$verdict" "$runs" "$cov" \
    "$(cat "$root/logs/$t.before")" "$now"
done
if [ "$failed" -ne 0 ]; then
  echo "findings in $root/artifacts, logs in $root/logs" >&2
fi
exit "$failed"
