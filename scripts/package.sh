#!/usr/bin/env bash
# Builds the Debian package as Debian builds one: the game and vandrel-terrain alone, in
# build-package/, with the hardening flags of dpkg-buildflags, the programs in /usr/games;
# then CPack; and the screenshot that the AppStream metainfo shows, from the packaged game
# under Xvfb, as OUT_DIR/screenshot.png. Prints the path of the .deb on its last line.
#   scripts/package.sh [OUT_DIR]      the .deb goes to OUT_DIR (default build-package/)
set -euo pipefail
source "$(dirname "$0")/common.sh"
out=$(realpath -m "${1:-build-package}")
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# Build type None: the flags are exactly Debian's (-O2 among them), plus the project's own
# -ffp-contract=off that keeps the terrain bit for bit.
configure_build build-package -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DVANDREL_TESTS=OFF -DVANDREL_DEBIAN_LAYOUT=ON \
  -DCMAKE_CXX_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_STRIP="$PWD/packaging/strip-for-debian" >/dev/null
cmake --build build-package -j "$jobs" >/dev/null
(cd build-package && cpack -G DEB -B "$out" >/dev/null)
python3 tools/make_screenshot.py --game build-package/vandrel --out "$out/screenshot.png" >/dev/null
ls "$out"/vandrel_*.deb
