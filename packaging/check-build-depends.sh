#!/usr/bin/env bash
# packaging/check-build-depends.sh
# Every package that debian/control's build dependencies name, and build-essential (which
# dpkg-buildpackage asks of every package), is among those `scripts/deps.sh deb` and
# `scripts/deps.sh test` install, or is provided by one of them: a machine that happens to have
# one would hide its absence, and the package build would fail on a fresh one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The source paragraph's Build-Depends(-Arch|-Indep), one dependency a line, alternatives as
# "a|b", without versions, architecture lists, build profiles or architecture qualifiers.
wanted=$( { echo build-essential
  awk '/^$/ { exit }
       /^[^ \t]/ { keep = ($0 ~ /^Build-Depends(-Arch|-Indep)?:/); sub(/^[^:]*:/, "") }
       keep { print }' "$root/debian/control" |
  tr '\n' ' ' | tr ',' '\n' |
  sed -E 's/\([^)]*\)//g; s/\[[^]]*\]//g; s/<[^>]*>//g; s/:[a-z0-9]+//g; s/[[:space:]]+//g' |
  grep -v '^$'; } | sort -u)
if [ "$(wc -l <<<"$wanted")" -lt 2 ]; then
  echo "$0: found no Build-Depends in debian/control" >&2
  exit 1
fi

failed=0
for kind in deb test; do
  listed=$("$root/scripts/deps.sh" --list "$kind")
  # What the listed packages provide besides their own names (debhelper: debhelper-compat, …), as
  # far as the machine knows: installed, or in apt's package lists.
  # shellcheck disable=SC2086
  provided=$( { dpkg-query -W -f='${Provides}\n' $listed 2>/dev/null
                apt-cache show --no-all-versions $listed 2>/dev/null | sed -n 's/^Provides://p'; } |
    tr ',' '\n' | sed -E 's/\([^)]*\)//g; s/:[a-z0-9]+//g; s/[[:space:]]+//g' | grep -v '^$' || true)
  available=$(printf '%s\n%s\n' "$listed" "$provided" | sort -u)
  while read -r dependency; do
    found=0
    for alternative in ${dependency//|/ }; do
      grep -qxF "$alternative" <<<"$available" && found=1
    done
    if [ "$found" -eq 0 ]; then
      echo "$0: debian/control's build needs $dependency, but scripts/deps.sh $kind installs neither it nor a package that provides it" >&2
      failed=1
    fi
  done <<<"$wanted"
done
[ "$failed" -eq 0 ] && echo "every build dependency is installed by scripts/deps.sh deb and test:" $wanted
exit "$failed"
