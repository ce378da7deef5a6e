#!/usr/bin/env bash
# The whole test suite, as CI runs it:
#   0. every C++ file in the house format (.clang-format);
#   1. the default build (g++ -O2) and every test in it, the end-to-end ones under Xvfb;
#   2. the noise and terrain tests again from clang++ -O3 -march=native, which must make the
#      same world;
#   3. the noise and terrain tests and chunk files on five other CPUs, cross-compiled and run
#      under qemu-user, and in WebAssembly under node (scripts/cross.sh);
#   4. the unit and integration tests under AddressSanitizer and UndefinedBehaviorSanitizer;
#   5. a short fuzzing run of chunk file loading, of recordings and of world files;
#   6. the web build (emscripten) in Debian's headless chromium and in firefox-esr, against
#      the desktop game, the committed recordings replayed in it, and world files and
#      recordings carried between it and the desktop.
#
# Each stage prints a header and a few lines when it passes, and everything but the passing
# tests when it fails. Everything every stage printed is kept in build-test.log (its path is
# printed at the end). Under CI=true a test that skips itself fails its stage.
set -euo pipefail
source "$(dirname "$0")/common.sh"
# Every build of the test command fails on a compiler warning.
export VANDREL_WERROR=ON
log="$PWD/build-test.log"
: >"$log"
passed=0
failed=0
stage_number=0

# What a passing stage shows: its summary lines, the cross stage's line a target among them.
# What a failing stage shows: all of its output but the lines of tests that passed and the
# build's progress lines (without_passing_lines).
cross_target_names=$(IFS='|' && echo "${cross_targets[*]}")
summary_lines='^(format: |[0-9]+% tests passed|The following tests|	.*\((Disabled|Skipped)\)|skipped: |target |('"$cross_target_names"') |cross: |fuzzing |layers: |web: |web test: )'

stage() {
  local name=$1
  shift
  local number=$stage_number output started=$SECONDS status=0
  stage_number=$((stage_number + 1))
  output=$(mktemp)
  echo
  echo "== $number. $name"
  "$@" >"$output" 2>&1 || status=$?
  { echo "==== $number. $name"; cat "$output"; echo; } >>"$log"
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    grep -E "$summary_lines" "$output" | sed 's/^/   /' || true
    echo "   passed in $((SECONDS - started)) s"
  else
    failed=$((failed + 1))
    without_passing_lines <"$output" | sed 's/^/   /'
    echo "   FAILED in $((SECONDS - started)) s (status $status): $name"
  fi
  rm -f "$output"
}

# ctest in a build directory: no tests at all is a failure, and under CI=true so is a test
# that skipped itself (a fault test that could not set up its fault proves nothing).
run_ctest() {
  local dir=$1 output status=0
  shift
  output=$(mktemp)
  (cd "$dir" && ctest --no-tests=error --output-on-failure -j "$jobs" "$@") >"$output" 2>&1 || status=$?
  cat "$output"
  local skipped
  skipped=$(count_skipped_tests "$output")
  rm -f "$output"
  if [ "$skipped" -gt 0 ]; then
    echo "skipped: $skipped tests skipped themselves (listed above)"
    if [ "${CI:-}" = true ]; then
      echo "skipped: CI=true, so a skipped test fails the stage"
      status=1
    fi
  fi
  return "$status"
}

default_build() {
  scripts/build.sh && run_ctest build --timeout 900
}

# The web game built with emscripten and played in headless chromium through the DevTools
# protocol and in firefox-esr over WebDriver BiDi, against the desktop game of stage 1
# (build/vandrel) under Xvfb making the same moves. Debian's python3, whose python3-websocket
# speaks to firefox, whatever other python3 comes first on the PATH.
web_browser() {
  mkdir -p build-web
  if ! scripts/web.sh >build-web/build.log 2>&1; then
    tail -30 build-web/build.log
    return 1
  fi
  tail -1 build-web/build.log
  /usr/bin/python3 tests/web/web_test.py --game build/vandrel --repo . --site build-web/site &&
    /usr/bin/python3 tests/web/replay_web_test.py --site build-web/site --terrain build/vandrel-terrain &&
    /usr/bin/python3 tests/web/world_file_web_test.py --game build/vandrel --terrain build/vandrel-terrain --repo . \
      --site build-web/site
}

clang_terrain() {
  configure_build build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O3 -march=native" -DVANDREL_TERRAIN_ONLY=ON &&
    cmake --build build-clang -j "$jobs" --target vandrel-all-tests &&
    run_ctest build-clang
}

# The unoptimised sanitizer build runs about 15 times slower: the soak takes a tenth of its
# frames there. Any sanitizer report fails its test, with a stack.
sanitizers() {
  configure_build build-sanitize -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug -DVANDREL_SANITIZE=ON &&
    cmake --build build-sanitize -j "$jobs" --target vandrel-all-tests &&
    VANDREL_SOAK_FRAMES="${VANDREL_SOAK_FRAMES:-10000}" \
      ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1}" \
      UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
      run_ctest build-sanitize -LE e2e --timeout 900
}

# A minute of arbitrary chunk files through the store, drawing and the status line, and half
# as long each of arbitrary recordings through their reader and the replay (seeded with the
# committed recordings; the largest is 25 KB) and of world files through their reader and the
# import (seeded with world files the writer makes, 47 KB at most, and the chunk files' seeds).
fuzzing() {
  local seconds=${VANDREL_FUZZ_SECONDS:-60}
  local world_seeds=build-fuzz/world-file-seeds
  configure_build build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_FUZZ=ON &&
    cmake --build build-fuzz -j "$jobs" --target fuzz-chunk-file fuzz-recording fuzz-world-file fuzz-make-corpus &&
    tests/fuzz/run.sh build-fuzz/fuzz-chunk-file "$seconds" &&
    tests/fuzz/run.sh build-fuzz/fuzz-recording "$(((seconds + 1) / 2))" tests/data/recordings 32768 &&
    rm -rf "$world_seeds" && mkdir -p "$world_seeds" && cp tests/fuzz/corpus/* "$world_seeds/" &&
    build-fuzz/fuzz-make-corpus --world-files "$world_seeds" >/dev/null &&
    tests/fuzz/run.sh build-fuzz/fuzz-world-file "$(((seconds + 1) / 2))" "$world_seeds" 48000
}

# The set-up's own lines (what is missing and why, the root command, apt-get's reasons for a
# failure) on the terminal; apt-get's output in the log.
scripts/setup.sh >>"$log" || {
  echo "setup failed (above); apt-get's output is in $log"
  exit 1
}
stage "format" scripts/format.sh --check
stage "default build and all tests" default_build
stage "noise and terrain from clang++ -O3 -march=native" clang_terrain
stage "noise and terrain on ${cross_targets[*]} (cross compilers, qemu-user; emscripten, node)" scripts/cross.sh
stage "sanitizers" sanitizers
stage "fuzzing" fuzzing
stage "web build in headless chromium and firefox-esr" web_browser

echo
echo "stages: $passed passed, $failed failed"
echo "full log: $log"
[ "$failed" -eq 0 ]
