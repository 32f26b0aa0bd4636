#!/usr/bin/env bash
# fetch-debian-source.sh SOURCE BINARY WORKDIR DEST
# Unpacks Debian's source package SOURCE, with Debian's patches applied, into DEST. It comes from
# the archives and suites the machine installs the binary package BINARY from. The deb-src
# lines, apt's lists and its cache live in WORKDIR only: the machine's apt configuration and
# state stay as they are.
set -euo pipefail
source_package=$1 binary_package=$2 work=$3 dest=$4

mkdir -p "$work/state/lists/partial" "$work/cache/archives/partial" "$work/download"
# "pkg | version | URI suite/component arch Packages" -> "deb-src URI suite component"
apt-cache madison "$binary_package" |
  awk -F'|' '$3 ~ / Packages$/ { split($3, f, " "); n = split(f[2], s, "/");
               if (n == 2) print "deb-src", f[1], s[1], s[2] }' |
  sort -u >"$work/sources.list"
# Without package lists (an image that removed them) apt knows no archive: take Debian's own.
if [ ! -s "$work/sources.list" ] && [ -r /etc/os-release ]; then
  . /etc/os-release
  if [ "${ID:-}" = debian ] && [ -n "${VERSION_CODENAME:-}" ]; then
    printf 'deb-src http://deb.debian.org/debian %s main\n' "$VERSION_CODENAME" >"$work/sources.list"
    printf 'deb-src http://deb.debian.org/debian-security %s-security main\n' "$VERSION_CODENAME" \
      >>"$work/sources.list"
  fi
fi
if [ ! -s "$work/sources.list" ]; then
  echo "fetch-debian-source: no Debian archive of this machine serves $binary_package" >&2
  exit 1
fi

apt=(apt-get -q -o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=-
     -o Dir::State="$work/state" -o Dir::Cache="$work/cache" -o APT::Sandbox::User="$(id -un)")
"${apt[@]}" update
rm -rf "$work/download"/*
(cd "$work/download" && "${apt[@]}" --download-only source "$source_package")
rm -rf "$dest"
# apt has checked the files against the signed index already.
dpkg-source --no-check -x "$work"/download/*.dsc "$dest"
