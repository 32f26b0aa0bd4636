#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole suite three times: once plain with
# warnings as errors (unoptimised), once optimised under AddressSanitizer and
# UndefinedBehaviorSanitizer, and once cross-built for Windows and run under Wine. Between the
# last two it builds the Debian package, which must be lintian-clean and hold what
# `cmake --install` installs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQELT_WITH_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELT_WITH_WERROR=ON -DQELT_WITH_SANITIZERS=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

scripts/build-deb.sh build-deb
packaging/check-deb.sh build-deb/qelt-monitor_*.deb build

scripts/test-windows.sh
