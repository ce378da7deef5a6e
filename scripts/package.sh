#!/usr/bin/env bash
# Builds the Debian source package of debian/ and, from it, the binary packages, as Debian
# builds them (dpkg-buildpackage -us -uc: debhelper with the CMake build system, Debian's
# hardening flags, the tests that need no display); then the screenshot that the AppStream
# metainfo shows, from the packaged game under Xvfb, as OUT_DIR/screenshot.png. What it
# needs that is missing, it installs first (scripts/setup.sh package). Prints the path of the
# game's .deb on its last line.
#   scripts/package.sh [OUT_DIR]      the packages go to OUT_DIR (default build-package/)
# The sources are the repository's files as they are now, committed or not, copied into
# OUT_DIR/source/vandrel-VERSION, since dpkg-buildpackage writes its packages beside the tree
# it builds. DEB_BUILD_OPTIONS is passed on (nocheck: without the tests).
set -euo pipefail
source "$(dirname "$0")/common.sh"
scripts/setup.sh package
out=$(realpath -m "${1:-build-package}")
version=$(dpkg-parsechangelog --show-field Version)
tree=$out/source/vandrel-$version
rm -rf -- "$out/source"
copy_sources "$tree"
(cd "$tree" && dpkg-buildpackage -us -uc -j"$jobs") >"$out/build.log" 2>&1 || {
  tail -40 "$out/build.log" >&2
  echo "package: dpkg-buildpackage failed; its output is in $out/build.log" >&2
  exit 1
}
mv -f "$out/source"/vandrel_"$version"* "$out/source"/vandrel-dbgsym_"$version"* "$out/"
rm -rf -- "$out/source"
arch=$(dpkg --print-architecture)
deb=$out/vandrel_${version}_$arch.deb
unpacked=$(mktemp -d)
trap 'rm -rf -- "$unpacked"' EXIT
dpkg-deb --extract "$deb" "$unpacked"
python3 tools/make_screenshot.py --game "$unpacked/usr/libexec/vandrel/vandrel" --out "$out/screenshot.png" >/dev/null
echo "$deb"
