#!/usr/bin/env bash
# Installs what is missing, builds the Debian package from this tree and checks it with lintian.
# Leaves qelt-monitor_<version>_<arch>.deb in build-deb/ (or the folder given).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-deb}")
scripts/deps.sh deb

# dpkg-buildpackage works in the source tree and puts its results beside it: build in a copy of
# the project's files (not its build trees), so that neither this tree nor its parent folder is touched.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/qelt-monitor"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/qelt-monitor"
(cd "$work/qelt-monitor" && dpkg-buildpackage -us -uc -b)

mkdir -p "$out"
rm -f "$out"/qelt-monitor_*.deb
cp "$work"/qelt-monitor_*.deb "$out"/
deb=$(ls "$out"/qelt-monitor_*.deb)
# Every warning counts; overrides are in debian/ with their reasons.
lintian --fail-on error,warning --info "$deb"
echo "$deb"
