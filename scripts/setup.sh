#!/usr/bin/env bash
# Installs the Debian packages that Vandrel needs; installs nothing when all are present.
#   scripts/setup.sh play     building and playing the game and building vandrel-terrain
#   scripts/setup.sh format   the house format
#   scripts/setup.sh web      building and playing the game in a browser (./dev web)
#   scripts/setup.sh package  building the Debian package (scripts/package.sh)
#   scripts/setup.sh          everything: playing, the format, the package and every stage of
#                             the tests
# Before it installs anything it says, on standard error, what is missing and what for, and how
# much apt-get brings with it. Run as a user, it installs through sudo; where there is no sudo,
# or sudo refuses, it says what to run as root and exits with status 1. When apt-get fails (no
# network, a proxy that does not answer), it says so with apt-get's own reasons and exits with
# status 1. apt-get's output goes to standard output.
set -euo pipefail
script_dir=$(cd "$(dirname "$0")" && pwd)

# What each group needs, one reason a line: "GROUP|what it is for|packages".
needs=(
  "play|building the game|g++ cmake make pkgconf git"
  "play|the window, its pictures and text (SDL2), and the status line's font|libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libfontconfig-dev libx11-dev fonts-dejavu-core"
  # SDL's libdecor draws them through a plugin that is only a recommended package
  "play|the window's title bar and close button under Wayland|libdecor-0-plugin-1-cairo"
  "play|vandrel-terrain's command line and its PNG maps|libcli11-dev libpng-dev"
  "format|the house format of the C++ files|clang-format git"
  "web|the game in a browser: emscripten, terser to minify its script, and python3's http.server to serve it|emscripten terser python3"
  "package|the Debian package's tools|dpkg-dev debhelper"
  "package|the Debian package's build (debian/control's Build-Depends)|$(
    # Each dependency's name, without its version, architectures or build profiles.
    sed -n '/^Build-Depends:/,/^[^ ]/{s/^Build-Depends://;/^[^ ]/d;p}' "$script_dir/../debian/control" |
      tr ',' '\n' | sed -E 's/[[(<].*//; s/^ +//; s/ +$//; /^$/d; s/^debhelper-compat$/debhelper/' | tr '\n' ' '
  )"
  "package|the metainfo's screenshot of the packaged game under a virtual display|xvfb xauth xdotool x11-apps python3"
  # python3: CMake finds it for the test runners
  "tests|the unit tests and the benchmarks|python3 libgtest-dev libgmock-dev libbenchmark-dev"
  "tests|a second compiler for the terrain check, sanitizers and fuzzing|clang libclang-rt-14-dev"
  "tests|the end-to-end tests: a virtual display, keys and screenshots|xvfb xauth xdotool x11-apps x11-utils"
  # without a window manager nothing resizes a fullscreen window or minimises one
  "tests|a small window manager for the window tests|openbox"
  "tests|a Wayland desktop for the Wayland window (weston inside Xvfb)|weston"
  # chattr; the power-cut test: XFS on a loop device, shut down as a crash would; the
  # slow-disk test: ext4 on a loop device, and the X server's record of each frame
  "tests|the fault tests: file attributes, XFS and ext4 on loop devices, frame records|e2fsprogs xfsprogs util-linux libxdamage1"
  "tests|the hung and failing disk tests: a FUSE file system of the tests' own (fusepy on libfuse2)|python3-fusepy fuse"
  # lintian reads the manual pages with man-db
  "tests|the package test: lintian, the menu entry's and metainfo's checks|file desktop-file-utils lintian man-db appstream"
  # cross compilers, whose libc6-dev-*-cross come as their dependencies, and qemu-user to
  # run the static binaries without binfmt
  "tests|terrain on other CPUs: cross compilers and qemu-user|g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu g++-riscv64-linux-gnu g++-s390x-linux-gnu qemu-user-static"
  # firefox-esr, a second engine, driven over WebDriver BiDi through python3-websocket;
  # nodejs: terrain under node (scripts/cross.sh)
  "tests|the web build in real browsers, and terrain under node|chromium nodejs firefox-esr python3-websocket"
  "tests|new Debian 12 machines made by hand (scripts/fresh_debian.sh, scripts/package_in_chroot.sh)|debootstrap"
)

group=${1:-all}
case "$group" in
  play) wanted="play" command="./dev run" ;;
  format) wanted="format" command="./dev format" ;;
  web) wanted="play web" command="./dev web" ;;
  package) wanted="play package" command="scripts/package.sh" ;;
  all) wanted="play format web package tests" command="./dev test" ;;
  *)
    echo "usage: scripts/setup.sh [play | format | web | package]" >&2
    exit 2
    ;;
esac

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# The missing packages, each once under the first reason that names it.
missing=()
reasons=()
for line in "${needs[@]}"; do
  line_group=${line%%|*}
  rest=${line#*|}
  case " $wanted " in *" $line_group "*) ;; *) continue ;; esac
  lacking=()
  for package in ${rest#*|}; do
    installed "$package" && continue
    case " ${missing[*]} " in *" $package "*) continue ;; esac
    lacking+=("$package")
    missing+=("$package")
  done
  [ ${#lacking[@]} -eq 0 ] || reasons+=("    ${rest%%|*}: ${lacking[*]}")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

# What is missing and why, and how much apt-get would bring: with the packages they depend on,
# as apt-get's simulation counts them, and the download's size (nothing when apt's lists are
# not there yet).
say_missing() {
  echo "scripts/setup.sh: $command needs ${#missing[@]} Debian packages that are missing:"
  printf '%s\n' "${reasons[@]}"
  local count megabytes
  count=$(apt-get -s -qq install --no-install-recommends "${missing[@]}" 2>/dev/null | grep -c '^Inst ') || count=""
  megabytes=$(apt-get --print-uris -qq install --no-install-recommends "${missing[@]}" 2>/dev/null |
    awk '{ bytes += $3 } END { printf "%d", (bytes + 500000) / 1000000 }') || megabytes=""
  if [ -n "$count" ] && [ "$count" -gt 0 ]; then
    echo "With what they depend on, apt-get installs $count packages${megabytes:+, about $megabytes MB to download}."
  fi
}

# Where installing needs root and sudo cannot do it: the command to run as root, and status 1.
say_root_command() {
  local group_argument=""
  [ "$group" = all ] || group_argument=" $group"
  echo "Installing them needs root. Run this as root (su -, or a root terminal):"
  echo
  echo "    apt-get update && apt-get install --no-install-recommends ${missing[*]}"
  echo
  echo "or, the same thing:"
  echo
  echo "    $(printf '%q' "$script_dir/setup.sh")$group_argument"
  echo
  echo "then run the same command again."
}

say_missing >&2
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    say_root_command >&2
    exit 1
  fi
  as_root=(sudo -p "[sudo] password for %u, to install them: ")
  echo "Installing them through sudo (apt-get update, then apt-get install):" >&2
else
  echo "Installing them (apt-get update, then apt-get install):" >&2
fi

# apt-get's output goes to standard output and into a file, whose warnings and errors are its
# reasons when it fails.
apt_output=$(mktemp)
trap 'rm -f -- "$apt_output"' EXIT
run_apt() {
  local status
  set +e
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 "$@" 2>&1 | tee -a "$apt_output"
  status=${PIPESTATUS[0]}
  set -e
  return "$status"
}
export DEBIAN_FRONTEND=noninteractive
status=0
run_apt update && run_apt install -y --no-install-recommends "${missing[@]}" || status=$?
if [ "$status" -eq 0 ]; then
  echo "scripts/setup.sh: installed ${missing[*]}" >&2
  exit 0
fi
# apt-get ends with status 100 on its own errors; through sudo, anything else is sudo's refusal
# (a wrong password, a user it does not know, no terminal to ask on).
if [ ${#as_root[@]} -gt 0 ] && [ "$status" -ne 100 ]; then
  say_root_command >&2
  exit 1
fi
{
  if grep -q 'Failed to fetch' "$apt_output"; then
    echo "scripts/setup.sh: the download failed, so nothing was installed. apt-get says:"
  else
    echo "scripts/setup.sh: apt-get failed (status $status). apt-get says:"
  fi
  # Each once, the first dozen: the rest say the same of other packages.
  grep -E '^(E|W): ' "$apt_output" | awk '!seen[$0]++' | awk 'NR <= 12 { print "    " $0 }
    NR == 13 { print "    (and more in apt-get'"'"'s own output)" }' || true
  echo "Once that is put right (the network, or apt's proxy in /etc/apt/apt.conf.d), run the same"
  echo "command again."
} >&2
exit 1
