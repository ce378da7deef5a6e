#!/usr/bin/env bash
# Builds the web game into build-web/site/ (index.html, icon.png, vandrel.js, vandrel.wasm and
# vandrel.data: everything a static web host needs) with Debian's emscripten. The glyph
# sheets of the desktop's font come from vandrel-glyph-atlas, built natively beside it.
#   scripts/web.sh           build
#   scripts/web.sh --serve   build, then serve it on http://127.0.0.1:${VANDREL_WEB_PORT:-8019}/, or
#                            the next free port, and print the address
set -euo pipefail
source "$(dirname "$0")/common.sh"
out=build-web

# The glyph sheets come from a native build of their own: the game's platform layer, no tests.
configure_build "$out/native" -DCMAKE_CXX_COMPILER=g++ -DVANDREL_TESTS=OFF >/dev/null
cmake --build "$out/native" -j "$jobs" --target vandrel-glyph-atlas >/dev/null
mkdir -p "$out/glyphs"
"$out/native/vandrel-glyph-atlas" "$out/glyphs" 20 >/dev/null

use_emscripten
configure_build "$out/game" --toolchain "$emscripten_toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-Oz -DNDEBUG" -DVANDREL_TESTS=OFF -DVANDREL_GLYPH_DIR="$PWD/$out/glyphs" >/dev/null
cmake --build "$out/game" -j "$jobs" --target vandrel
mkdir -p "$out/site"
for file in index.html icon.png vandrel.wasm vandrel.data; do
  cp "$out/game/$file" "$out/site/$file"
done
# emscripten shortens only the script's blanks: its own names and the page's are shortened
# here, and dead code dropped, all but Module, the one name the page (index.html) shares.
terser "$out/game/vandrel.js" --compress passes=2,toplevel --mangle toplevel,reserved=[Module] \
  --output "$out/site/vandrel.js"
echo "web: $out/site/ ($(du -cb "$out"/site/* | tail -1 | cut -f1) bytes; vandrel.wasm $(stat -c %s "$out/site/vandrel.wasm"))"

if [ "${1:-}" = --serve ]; then
  # From VANDREL_WEB_PORT (or 8019) on, the first port that is free.
  exec python3 scripts/serve_web.py "$out/site" "${VANDREL_WEB_PORT:-8019}"
fi
