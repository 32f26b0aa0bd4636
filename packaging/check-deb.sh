#!/usr/bin/env bash
# packaging/check-deb.sh PACKAGE.deb BUILD_DIR
# The package holds what `cmake --install` installs into /usr, and only that, apart from what
# Debian adds or keeps its own way: the changelog, the copyright file in place of the licence,
# the lintian overrides, compressed manual pages.
set -euo pipefail
deb=$1
build=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
(cd "$stage" && find . -type f | sed 's|^\./||' | grep -vx 'usr/share/doc/qelt-monitor/LICENSE' | sort) >"$stage.cmake"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||; s|^\(usr/share/man/.*\)\.gz$|\1|' |
  grep -vxE 'usr/share/doc/qelt-monitor/(changelog\.Debian\.gz|copyright)|usr/share/lintian/overrides/qelt-monitor' |
  sort >"$stage.deb"
if ! diff -u --label "cmake --install" --label "$(basename "$deb")" "$stage.cmake" "$stage.deb"; then
  echo "$0: the package and the install differ" >&2
  rm -f "$stage.cmake" "$stage.deb"
  exit 1
fi
rm -f "$stage.cmake" "$stage.deb"
# The rule must sort before 73-seat-late.rules, which turns the uaccess tag into access.
rules=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep '^\./usr/lib/udev/rules\.d/.*\.rules$' | xargs -n1 basename)
[ -n "$rules" ] || { echo "$0: no udev rule in the package" >&2; exit 1; }
for rule in $rules; do
  if [[ ! "$rule" < "73" ]]; then
    echo "$0: $rule sorts after 73-seat-late.rules: uaccess would come too late" >&2
    exit 1
  fi
done
echo "$(basename "$deb"): the same files as cmake --install"
