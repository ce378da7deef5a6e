#!/usr/bin/env bash
# The same world in WebAssembly: the terrain tests and the chunk files of the cross stage's
# spread, built with Debian's emscripten and run under node, must pass and equal the native
# build's bytes. Called by scripts/cross.sh once its native chunk files exist:
#   scripts/cross_wasm.sh OUT   (OUT/native/chunk_images.bin made; builds in OUT/wasm32)
# Prints one result line in the cross stage's table; exit status 1 when anything differs.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-cross}
dir="$out/wasm32"
jobs=$(nproc)
# emscripten's own JavaScript tools find their modules there when node is not Debian's.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
tests="not built" chunks="not built" failed=0 details=()

if ! command -v emcmake >/dev/null || ! command -v node >/dev/null; then
  printf '%-8s %-24s %-22s %s\n' wasm32 "emscripten (missing)" "$tests" "$chunks"
  echo "cross: emscripten or node is missing (scripts/setup.sh installs emscripten and nodejs)"
  exit 1
fi

# node runs the tests through CTest, as qemu-user does for the other targets: emscripten's
# toolchain would name node with a flag that this node refuses.
if emcmake cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v node)" -DVANDREL_TERRAIN_ONLY=ON \
  -DVANDREL_WERROR="${VANDREL_WERROR:-OFF}" >"$out/wasm32.configure.log" 2>&1 &&
  cmake --build "$dir" -j "$jobs" >"$out/wasm32.build.log" 2>&1; then
  rm -f "$dir/chunk_images.bin"
  if (cd "$dir" && ctest --no-tests=error --output-on-failure -j 2 --timeout 900) >"$out/wasm32.tests.log" 2>&1 &&
    summary=$(grep -oE '[0-9]+ tests failed out of [0-9]+' "$out/wasm32.tests.log"); then
    tests="${summary##* } passed"
  else
    tests="FAILED" failed=1
    details+=("wasm32: tests ($out/wasm32.tests.log):" "$(grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' \
      "$out/wasm32.tests.log" | tail -30 | cut -c1-300)")
  fi
  reference="$out/native/chunk_images.bin"
  if [ ! -f "$dir/chunk_images.bin" ]; then
    chunks="not written" failed=1
  elif difference=$(cmp "$reference" "$dir/chunk_images.bin" 2>&1); then
    chunks="identical"
  else
    chunks="DIFFERENT" failed=1
    offset=$(echo "$difference" | grep -oE 'byte [0-9]+' | grep -oE '[0-9]+' || true)
    if [ -n "$offset" ]; then
      index=$(((offset - 1) / 23572))
      details+=("wasm32: chunk file $index ($(sed -n "$((index + 1))p" "$out/native/chunk_images.txt")) differs first" \
        "at its byte $(((offset - 1) % 23572)) ($dir/chunk_images.bin against $reference)")
    else
      details+=("wasm32: $difference")
    fi
  fi
else
  failed=1
  details+=("wasm32: the build failed ($out/wasm32.configure.log, $out/wasm32.build.log):"
    "$(grep -hE 'error|Error' "$out/wasm32.configure.log" "$out/wasm32.build.log" | head -20 || true)")
fi
printf '%-8s %-24s %-22s %s\n' wasm32 "emscripten $(emcc --version | head -1 | grep -oE '[0-9]+\.[0-9]+\.[0-9]+' | head -1), node" \
  "$tests" "$chunks"
for line in "${details[@]}"; do echo "$line"; done
[ "$failed" -eq 0 ]
