#!/usr/bin/env bash
# The test command. Installs what is missing, then runs four legs, each in build trees of its own:
#   plain       build/          the whole suite, unoptimised, warnings as errors
#   sanitizers  build-asan/     the suite again, optimised, under AddressSanitizer and
#                               UndefinedBehaviorSanitizer
#   package     build-release/  the run command's Release build, with warnings as errors;
#               build-deb/      then the Debian package, which must be lintian-clean and hold what
#                               `cmake --install` installs
#   Windows     build-windows/  cross-built with MinGW-w64, its tests run under Wine
#                               (scripts/test-windows.sh)
# Each leg runs with a home, temporary and runtime directory of its own (its tree's test-env/), so
# the user's home and /tmp stay as they were. Every leg runs even after one failed: each builds and
# tests another configuration, and one run shows every leg that is broken. The run ends with a
# summary: each leg's result, test count and time, and the tests skipped on purpose, with why.
# Exit status: 0 every leg passed; otherwise it names the first leg that failed:
#   1 the Debian packages could not be installed (no leg ran)
#   2 plain   3 sanitizers   4 package   5 Windows
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/test-env.sh
jobs=$(nproc)

legs=(plain sanitizers package windows)
declare -A title=([plain]=plain [sanitizers]=sanitizers [package]=package [windows]=Windows)
declare -A tree=([plain]=build [sanitizers]=build-asan [package]=build-deb [windows]=build-windows)
declare -A status=([plain]=2 [sanitizers]=3 [package]=4 [windows]=5)
declare -A result seconds

# step WHAT COMMAND...: runs a step of a leg, and notes WHAT when it fails.
step() {
  local what=$1
  shift
  "$@" || { echo "$what" >"$results/failed-step"; return 1; }
}

leg_plain() {
  step "configure" cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQELT_WITH_WERROR=ON
  step "build" cmake --build build -j "$jobs"
  step "tests" ctest --test-dir build --output-on-failure -j "$jobs" --output-junit "$results/ctest.xml"
}

leg_sanitizers() {
  step "configure" cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELT_WITH_WERROR=ON \
    -DQELT_WITH_SANITIZERS=ON
  step "build" cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
    step "tests" ctest --test-dir build-asan --output-on-failure -j "$jobs" --output-junit "$results/ctest.xml"
}

leg_package() {
  # The configuration scripts/run.sh builds, with warnings as errors: what a user builds first.
  step "Release build" cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQELT_WITH_TESTS=OFF \
    -DQELT_WITH_WERROR=ON
  step "Release build" cmake --build build-release -j "$jobs"
  step "Debian package (with lintian)" scripts/build-deb.sh build-deb
  step "package against the install" packaging/check-deb.sh build-deb/qelt-monitor_*.deb build-release
}

leg_windows() {
  scripts/test-windows.sh
}

duration() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

summary() {
  local leg counts tests noun failed skipped line total_passed=0 total_failed=0 total_skipped=0 skips=()
  echo
  echo "== Summary of the test command =="
  for leg in "${legs[@]}"; do
    local results=${tree[$leg]}/test-results
    if [ "${result[$leg]}" = "not run" ]; then
      printf '  %-11s not run: %s\n' "${title[$leg]}" "${reason_not_run}"
      continue
    fi
    counts=$(shopt -s nullglob; awk -f scripts/junit-counts.awk /dev/null "$results"/*.xml)
    tests=$(awk '$1 == "tests" { n += $2 } END { print n + 0 }' <<<"$counts")
    failed=$(grep -c '^failed ' <<<"$counts")
    skipped=$(grep -c '^skipped ' <<<"$counts")
    noun=tests
    if [ "$leg" = package ]; then
      # Its checks: the warning-free Release build, lintian, and the package against the install.
      tests=3 noun=checks
      [ "${result[$leg]}" = passed ] || failed=1
    fi
    line=$(printf '  %-11s %-7s %4d %s' "${title[$leg]}" "${result[$leg]}" "$tests" "$noun")
    [ "$failed" -gt 0 ] && line+=", $failed failed"
    [ "$skipped" -gt 0 ] && line+=", $skipped skipped"
    echo "$line  $(duration "${seconds[$leg]}")"
    if [ "${result[$leg]}" = failed ]; then
      if [ -s "$results/failed-step" ]; then
        echo "              failed at: $(cat "$results/failed-step")"
      elif [ "$tests" -eq 0 ]; then
        echo "              failed before its tests ran (see its output above)"
      fi
      grep '^failed ' <<<"$counts" | head -n 10 | sed 's/^failed /              failed: /'
    fi
    while IFS= read -r line; do
      skips+=("$(printf '  %-11s %s' "${title[$leg]}" "${line#skipped }")")
    done < <(grep '^skipped ' <<<"$counts")
    total_passed=$((total_passed + tests - failed - skipped))
    total_failed=$((total_failed + failed))
    total_skipped=$((total_skipped + skipped))
  done
  if [ ${#skips[@]} -gt 0 ]; then
    echo "Skipped on purpose:"
    printf '%s\n' "${skips[@]}"
  fi
  echo "total: $total_passed passed, $total_failed failed, $total_skipped skipped"
}

exit_status=0
reason_not_run=""
if ! scripts/deps.sh test; then
  exit_status=1
  reason_not_run="the Debian packages it needs could not be installed"
fi
for leg in "${legs[@]}"; do
  if [ "$exit_status" -eq 1 ]; then
    result[$leg]="not run"
    continue
  fi
  results=$PWD/${tree[$leg]}/test-results
  rm -rf "$results"
  mkdir -p "$results"
  start=$SECONDS
  echo "== ${title[$leg]} leg =="
  if [ "$leg" = windows ]; then
    # It sets up a home and temporary directory of its own, run on its own or from here.
    (set -e; "leg_$leg")
  else
    (set -e; qelt_test_env "${tree[$leg]}"; "leg_$leg")
  fi
  if [ $? -eq 0 ]; then
    result[$leg]=passed
  else
    result[$leg]=failed
    [ "$exit_status" -eq 0 ] && exit_status=${status[$leg]}
  fi
  seconds[$leg]=$((SECONDS - start))
done
summary
case "$exit_status" in
  0) echo "every leg passed" ;;
  1) echo "exit status 1: the Debian packages could not be installed" ;;
  *) for leg in "${legs[@]}"; do
       [ "${status[$leg]}" = "$exit_status" ] && echo "exit status $exit_status: the ${title[$leg]} leg failed first"
     done ;;
esac
exit "$exit_status"
