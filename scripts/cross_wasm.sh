#!/usr/bin/env bash
# The same world in WebAssembly: the noise and terrain tests and the chunk files of the cross
# stage's spread, built with Debian's emscripten; CTest runs them under node (the build's
# CMAKE_CROSSCOMPILING_EMULATOR), and the chunk files must equal the native build's bytes.
# scripts/cross.sh calls it twice:
#   scripts/cross_wasm.sh build OUT JOBS   configure, build and test in OUT/wasm32, beside the
#                                          other targets' builds
#   scripts/cross_wasm.sh report OUT       one line of the cross stage's table, then what went
#                                          wrong; exit status 1 when anything did
set -euo pipefail
cd "$(dirname "$0")/.."
mode=$1 out=$2
dir="$out/wasm32"
# emscripten's own JavaScript tools find their modules there when node is not Debian's.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

if [ "$mode" = build ]; then
  jobs=${3:-2}
  rm -f "$out/wasm32.build.status" "$out/wasm32.tests.status" "$dir/chunk_images.bin"
  status=0
  if ! command -v em-config >/dev/null || ! command -v node >/dev/null; then
    echo "emscripten or node is missing (scripts/setup.sh installs emscripten and nodejs)" >"$out/wasm32.configure.log"
    status=1
  else
    # The toolchain file itself rather than emcmake, which would name node with an option
    # that today's node refuses.
    cmake -S . -B "$dir" --toolchain "$(em-config EMSCRIPTEN_ROOT)/cmake/Modules/Platform/Emscripten.cmake" \
      -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v node)" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVANDREL_TERRAIN_ONLY=ON -DVANDREL_WERROR="${VANDREL_WERROR:-OFF}" \
      >"$out/wasm32.configure.log" 2>&1 || status=$?
  fi
  [ "$status" -eq 0 ] && { cmake --build "$dir" -j "$jobs" >"$out/wasm32.build.log" 2>&1 || status=$?; }
  echo "$status" >"$out/wasm32.build.status"
  [ "$status" -eq 0 ] || exit 0
  status=0
  (cd "$dir" && ctest --no-tests=error --output-on-failure -j 2 --timeout 900) >"$out/wasm32.tests.log" 2>&1 || status=$?
  echo "$status" >"$out/wasm32.tests.status"
  exit 0
fi

reference="$out/native/chunk_images.bin"
tests="not built" chunks="not built" failed=0 details=()
if [ "$(cat "$out/wasm32.build.status" 2>/dev/null)" != 0 ]; then
  failed=1
  details+=("wasm32: the build failed ($out/wasm32.configure.log, $out/wasm32.build.log):"
    "$(cat "$out/wasm32.configure.log" "$out/wasm32.build.log" 2>/dev/null | grep -E 'rror|missing' | head -20 || true)")
else
  summary=$(grep -oE '[0-9]+ tests failed out of [0-9]+' "$out/wasm32.tests.log" || true)
  skipped=$(grep -cE '\*\*\*Skipped' "$out/wasm32.tests.log" || true)
  if [ "$skipped" -gt 0 ] && [ "${CI:-}" = true ]; then
    failed=1
    tests="$skipped SKIPPED"
    details+=("wasm32: under CI=true a test that skips itself fails ($out/wasm32.tests.log)")
  elif [ "$(cat "$out/wasm32.tests.status")" = 0 ] && [ -n "$summary" ]; then
    tests="${summary##* } passed"
  else
    failed=1
    tests="FAILED"
    details+=("wasm32: tests ($out/wasm32.tests.log):"
      "$(grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' "$out/wasm32.tests.log" | cut -c1-300)")
  fi
  images="$dir/chunk_images.bin"
  if [ ! -f "$images" ]; then
    failed=1
    chunks="not written"
  elif difference=$(cmp "$reference" "$images" 2>&1); then
    chunks="identical"
  else
    failed=1
    chunks="DIFFERENT"
    offset=$(echo "$difference" | grep -oE 'byte [0-9]+' | grep -oE '[0-9]+' || true)
    if [ -n "$offset" ]; then
      index=$(((offset - 1) / 23572))
      details+=("wasm32: chunk file $index ($(sed -n "$((index + 1))p" "$out/native/chunk_images.txt")) differs first" \
        "at its byte $(((offset - 1) % 23572)) ($images against $reference)")
    else
      details+=("wasm32: $difference")
    fi
  fi
fi
version=$(em-config EMSCRIPTEN_ROOT >/dev/null 2>&1 && emcc --version | head -1 | grep -oE '[0-9]+\.[0-9]+\.[0-9]+' | head -1 || echo '?')
printf '%-8s %-24s %-22s %s\n' wasm32 "emscripten $version, node" "$tests" "$chunks"
for line in "${details[@]}"; do echo "$line"; done
[ "$failed" -eq 0 ]
