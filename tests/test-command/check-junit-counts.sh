#!/usr/bin/env bash
# check-junit-counts.sh WORKDIR: has CTest run the fixture's tests, one for each way a test can
# end, and checks what scripts/junit-counts.awk, which the test command's summary uses, makes of
# CTest's JUnit report: a skip with its reason, a test that never ran because of a failure as failed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
rm -rf "$work"
cmake -S "$here/fixture" -B "$work" >/dev/null
# Some of its tests fail on purpose.
ctest --test-dir "$work" --output-junit "$work/junit.xml" >/dev/null 2>&1 || true
diff -u --label expected --label junit-counts.awk - <(awk -f "$here/../../scripts/junit-counts.awk" "$work/junit.xml" | sort) <<'END'
failed fails
failed misses_a_required_file: not run: Required Files Missing
failed needs_what_failed_to_set_up: not run: Fixture dependency failed
failed sets_up_and_fails
skipped disabled: disabled where the test is added
skipped skips_in_googletest: this backend cannot tell
skipped skips_itself: no <frob> & "co" installed: not tested
tests 8
END
