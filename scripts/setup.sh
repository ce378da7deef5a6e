#!/usr/bin/env bash
# Installs the Debian packages that Vandrel needs; installs nothing when all are present.
#   scripts/setup.sh play     building and playing the game and building vandrel-terrain
#   scripts/setup.sh format   the house format
#   scripts/setup.sh web      building and playing the game in a browser (./dev web)
#   scripts/setup.sh          everything: playing, the format and every stage of the tests
# Run as a user, it installs through sudo; where there is no sudo, it says what to run as
# root and exits with status 1.
set -euo pipefail

play=(
  # build
  g++ cmake make pkg-config git
  # platform layer
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libfontconfig-dev libx11-dev fonts-dejavu-core
  # the window's title bar and close button under Wayland: SDL's libdecor draws them through
  # a plugin that is only a recommended package
  libdecor-0-plugin-1-cairo
  # vandrel-terrain
  libcli11-dev libpng-dev
)
format=(
  clang-format git
)
web=(
  emscripten python3   # python3: its http.server serves the built page
)
tests=(
  python3 libgtest-dev libgmock-dev libbenchmark-dev   # python3: CMake finds it for the test runners
  clang libclang-rt-14-dev          # second compiler for the terrain check, sanitizers, fuzzing
  # end-to-end tests: a virtual display, keys, screenshots
  xvfb xauth xdotool x11-apps x11-utils python3
  # a small window manager, without which nothing resizes a fullscreen window or minimises one
  openbox
  # a Wayland desktop for the game's Wayland window: weston on its X11 backend inside Xvfb
  weston
  # fault tests (chattr)
  e2fsprogs
  # the power-cut test: an XFS file system on a loop device, shut down as a crash would;
  # the slow-disk test: ext4 on a loop device, and the X server's record of each frame
  xfsprogs util-linux libxdamage1
  # the hung and failing disk tests: a FUSE file system of the tests' own (fusepy on libfuse2)
  python3-fusepy fuse
  # installation and the .deb: CPack's dpkg-shlibdeps, Debian's build flags, and the package
  # test's tools (lintian reads the manual pages with man-db)
  dpkg-dev file desktop-file-utils lintian man-db appstream
  # terrain on other CPUs (scripts/cross.sh): cross compilers, whose libc6-dev-*-cross come
  # as their dependencies, and qemu-user to run the static binaries without binfmt
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu g++-riscv64-linux-gnu g++-s390x-linux-gnu
  qemu-user-static
  # the web build in a real browser (tests/web/), and terrain under node (scripts/cross.sh);
  # firefox-esr, a second engine, driven over WebDriver BiDi through python3-websocket
  chromium nodejs firefox-esr python3-websocket
  # the first play on a new Debian 12, by hand (scripts/fresh_debian.sh)
  debootstrap
)

case "${1:-all}" in
  play) packages=("${play[@]}") ;;
  format) packages=("${format[@]}") ;;
  web) packages=("${play[@]}" "${web[@]}") ;;
  all) packages=("${play[@]}" "${format[@]}" "${web[@]}" "${tests[@]}") ;;
  *)
    echo "usage: scripts/setup.sh [play | format | web]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

# Where installing needs root and sudo cannot do it: the command to run as root, and status 1.
say_root_command() {
  local group_argument=""
  [ "${1:-all}" = all ] || group_argument=" $1"
  {
    echo "scripts/setup.sh: these Debian packages are missing: ${missing[*]}"
    echo "Installing them needs root. Run this as root (su -, or a root terminal):"
    echo
    echo "    apt-get update && apt-get install --no-install-recommends ${missing[*]}"
    echo
    echo "or, the same thing:"
    echo
    echo "    $(printf '%q' "$script_dir/setup.sh")$group_argument"
    echo
    echo "then run the same command again."
  } >&2
}
script_dir=$(cd "$(dirname "$0")" && pwd)

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    say_root_command "${1:-all}"
    exit 1
  fi
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update ||
  ! "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"; then
  # sudo may be there and still refuse this user.
  [ ${#as_root[@]} -eq 0 ] || say_root_command "${1:-all}"
  exit 1
fi
