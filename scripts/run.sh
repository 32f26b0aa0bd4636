#!/usr/bin/env bash
# Installs what is missing, builds the monitor and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DQELT_WITH_TESTS=OFF
cmake --build build-run
exec build-run/programs/qelt-monitor "$@"
