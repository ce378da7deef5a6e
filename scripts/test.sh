#!/usr/bin/env bash
# The whole test suite, as CI runs it:
#   0. every C++ file in the house format (.clang-format);
#   1. the default build (g++ -O2) and every test in it, the end-to-end ones under Xvfb;
#   2. the terrain tests again from clang++ -O3 -march=native, which must make the same world;
#   3. the terrain tests and chunk files on five other CPUs, cross-compiled and run under
#      qemu-user, and in WebAssembly under node (scripts/cross.sh);
#   4. the unit and integration tests under AddressSanitizer and UndefinedBehaviorSanitizer;
#   5. a short fuzzing run of chunk file loading;
#   6. the web build (emscripten) in Debian's headless chromium, against the desktop game.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Every build of the test command fails on a compiler warning.
export VANDREL_WERROR=ON
passed=0
failed=0

stage() {
  local name=$1
  shift
  echo
  echo "==== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "==== FAILED: $name"
  fi
}

default_build() {
  scripts/build.sh && (cd build && ctest --output-on-failure -j "$jobs" --timeout 900)
}

# The web game built with emscripten and played in headless chromium through the DevTools
# protocol, against the desktop game of stage 1 (build/vandrel) under Xvfb making the same moves.
web_browser() {
  mkdir -p build-web
  if ! scripts/web.sh >build-web/build.log 2>&1; then
    tail -30 build-web/build.log
    return 1
  fi
  tail -1 build-web/build.log
  python3 tests/web/web_test.py --game build/vandrel --repo . --site build-web/site --e2e tests/e2e
}

clang_terrain() {
  cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O3 -march=native" -DVANDREL_TERRAIN_ONLY=ON -DVANDREL_WERROR=ON >/dev/null &&
    cmake --build build-clang -j "$jobs" --target vandrel-terrain-tests &&
    (cd build-clang && ctest --output-on-failure -j "$jobs")
}

# The unoptimised sanitizer build runs about 15 times slower: the soak takes a tenth of its
# frames there. Any sanitizer report fails its test, with a stack.
sanitizers() {
  cmake -S . -B build-sanitize -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug -DVANDREL_SANITIZE=ON -DVANDREL_WERROR=ON >/dev/null &&
    cmake --build build-sanitize -j "$jobs" --target vandrel-tests vandrel-terrain-tests &&
    (cd build-sanitize &&
      VANDREL_SOAK_FRAMES="${VANDREL_SOAK_FRAMES:-10000}" \
      ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1}" \
      UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
      ctest --output-on-failure -j "$jobs" -LE e2e --timeout 900)
}

# A minute of arbitrary chunk files through the store, drawing and the status line.
fuzzing() {
  if [ ! -f tests/fuzz/CMakeLists.txt ]; then
    echo "no fuzz targets"
    return 0
  fi
  cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_FUZZ=ON -DVANDREL_WERROR=ON >/dev/null &&
    cmake --build build-fuzz -j "$jobs" --target fuzz-chunk-file &&
    tests/fuzz/run.sh build-fuzz/fuzz-chunk-file "${VANDREL_FUZZ_SECONDS:-60}"
}

scripts/setup.sh
stage "format" scripts/format.sh --check
stage "default build and all tests" default_build
stage "terrain from clang++ -O3 -march=native" clang_terrain
stage "terrain on aarch64, armhf, i686, riscv64, s390x (cross compilers, qemu-user), wasm32 (emscripten, node)" scripts/cross.sh
stage "sanitizers" sanitizers
stage "fuzzing" fuzzing
stage "web build in headless chromium" web_browser

echo
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
