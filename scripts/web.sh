#!/usr/bin/env bash
# Builds the web game into build-web/site/ (index.html, vandrel.js, vandrel.wasm and
# vandrel.data: everything a static web host needs) with Debian's emscripten. The glyph
# sheets of the desktop's font come from the native build's vandrel-glyph-atlas.
#   scripts/web.sh           build
#   scripts/web.sh --serve   build, then serve it on http://127.0.0.1:${VANDREL_WEB_PORT:-8019}/
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
out=build-web
# emscripten's own JavaScript tools find their modules there when node is not Debian's.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

cmake -S . -B build -DCMAKE_CXX_COMPILER=g++ -DVANDREL_WERROR="${VANDREL_WERROR:-OFF}" >/dev/null
cmake --build build -j "$jobs" --target vandrel-glyph-atlas >/dev/null
mkdir -p "$out/glyphs"
build/vandrel-glyph-atlas "$out/glyphs" 20 >/dev/null

emcmake cmake -S . -B "$out/game" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DVANDREL_GLYPH_DIR="$PWD/$out/glyphs" -DVANDREL_WERROR="${VANDREL_WERROR:-OFF}" >/dev/null
cmake --build "$out/game" -j "$jobs" --target vandrel
mkdir -p "$out/site"
for file in index.html vandrel.js vandrel.wasm vandrel.data; do
  cp "$out/game/$file" "$out/site/$file"
done
echo "web: $out/site/ ($(du -cb "$out"/site/* | tail -1 | cut -f1) bytes; vandrel.wasm $(stat -c %s "$out/site/vandrel.wasm"))"

if [ "${1:-}" = --serve ]; then
  port=${VANDREL_WEB_PORT:-8019}
  echo "web: serving Vandrel at http://127.0.0.1:$port/ (Ctrl+C to stop)"
  exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$out/site"
fi
