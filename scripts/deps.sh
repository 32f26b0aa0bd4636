#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when one is missing.
#   scripts/deps.sh          what building and running the monitor needs
#   scripts/deps.sh windows  what cross-building the Windows program and its installer needs
#   scripts/deps.sh test     all of that, plus what the test suite needs
#   scripts/deps.sh fuzz     what the monitor needs, plus clang and its libFuzzer runtime
#   scripts/deps.sh deb      what building the Debian package needs
#   scripts/deps.sh --list [KIND]  prints those packages, one a line, and installs nothing
# Exit status: 0 all there (or --list), 1 some are missing and could not be installed, 2 a usage
# error.
set -euo pipefail

# qt6-wayland is the Qt platform plugin for Wayland sessions. libpipewire-0.3-dev: qelt-status
# reads the computer's side of the audio path from the user's PipeWire daemon (the library only;
# the daemon need not run). libxkbcommon-dev: Qt's CMake files look for it (and say so when it
# is missing), though nothing of ours uses it. libxcb1-dev: qelt-tray finds the monitor's window on
# the X display to bring it to the front.
run_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins qt6-wayland libxkbcommon-dev
  libjpeg62-turbo-dev
  libusb-1.0-0-dev
  libpipewire-0.3-dev
  libxcb1-dev
  fonts-dejavu-core fonts-liberation
)
# dpkg-dev unpacks Debian's libjpeg-turbo source, ImageMagick makes the program's icon, nsis the
# installer.
windows_packages=(
  cmake ninja-build
  g++-mingw-w64-x86-64 mingw-w64-x86-64-dev
  dpkg-dev imagemagick nsis
)
# weston and libweston-10-dev: a headless Wayland session for the desktop tests, and the headers
# of the module they load into it. openbox: a window manager that offers maximize to every window.
# at-spi2-core, python3-pyatspi and dbus: the accessibility bus on a D-Bus session of the test's
# own, read as a screen reader reads it, and orca, the screen reader itself; qt6-base-private-dev:
# Qt's platform accessibility, which the component layer's tests switch on without a screen reader.
# xserver-xephyr: an X server of several screens placed where a test says, nested in Xvfb, for Wine.
# pipewire, pipewire-bin and wireplumber: a real PipeWire daemon, its tools (pw-cli, pw-cat) and
# its session manager, started by each test that needs them on a runtime folder and D-Bus session
# of its own; pipewire-pulse serves it to Wine's PulseAudio driver.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  umockdev libumockdev-dev
  googletest wine wine64 fonts-wine xvfb xauth x11-utils xserver-xephyr
  appstream desktop-file-utils man-db groff-base licensecheck
  valgrind
  weston libweston-10-dev openbox
  at-spi2-core python3-pyatspi dbus orca qt6-base-private-dev
  pipewire pipewire-bin wireplumber pipewire-pulse
)
# What scripts/build-deb.sh needs besides the build itself: dpkg-buildpackage insists on
# build-essential, whatever the package builds with. debian/control's Build-Depends must all be in
# here or in run_packages (packaging/check-build-depends.sh checks).
deb_packages=(
  build-essential dpkg-dev debhelper fakeroot lintian
)
fuzz_packages=(
  clang-14 libclang-rt-14-dev
)

list=0
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi
case "${1:-}" in
  "" | run) wanted=("${run_packages[@]}") ;;
  windows) wanted=("${windows_packages[@]}") ;;
  test) wanted=("${run_packages[@]}" "${windows_packages[@]}" "${deb_packages[@]}" "${test_packages[@]}") ;;
  fuzz) wanted=("${run_packages[@]}" "${fuzz_packages[@]}") ;;
  deb) wanted=("${run_packages[@]}" "${deb_packages[@]}") ;;
  *) echo "usage: $0 [--list] [run|windows|test|fuzz|deb]" >&2; exit 2 ;;
esac
if [ "$list" -eq 1 ]; then
  printf '%s\n' "${wanted[@]}" | sort -u
  exit 0
fi

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "$0: these Debian packages are missing: ${missing[*]}" >&2
    echo "$0: install them as root (apt-get install ${missing[*]}), then run this again" >&2
    exit 1
  fi
  # sudo resets the environment: hand apt its frontend explicitly.
  sudo=(sudo env DEBIAN_FRONTEND=noninteractive)
fi
export DEBIAN_FRONTEND=noninteractive
if ! "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 update -q ||
   ! "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${missing[@]}"; then
  echo "$0: could not install these Debian packages: ${missing[*]}" >&2
  exit 1
fi
