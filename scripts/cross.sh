#!/usr/bin/env bash
# The same world on other CPUs: the noise and terrain tests and the chunk files of a fixed
# spread of seeds and positions, cross-compiled (static) and run by CTest under qemu-user
# (each toolchain file names its emulator), must pass and equal the native build's byte for
# byte; and the same game: the committed recordings, replayed by the game on the headless
# backend (vandrel-replay) to their committed digests. This script only configures, builds,
# runs ctest in each build and compares the chunk files. Builds stay in build-cross/ for the
# next run.
#
# Targets: 64- and 32-bit ARM, 32-bit x86 with SSE2, RISC-V and big-endian s390x, and 32-bit
# WebAssembly built by Debian's emscripten and run under node. Only x86 has the SSE2 noise
# batches; the others run the portable paths.
set -euo pipefail
source "$(dirname "$0")/common.sh"
out=build-cross
started=$SECONDS

targets=("${cross_targets[@]}")
declare -A compiler=([aarch64]=aarch64-linux-gnu-g++ [armhf]=arm-linux-gnueabihf-g++ [i686]=i686-linux-gnu-g++
  [riscv64]=riscv64-linux-gnu-g++ [s390x]=s390x-linux-gnu-g++ [wasm32]="emscripten, node")

mkdir -p "$out"

# Configure the native reference and every target at once; each writes its own log. A
# missing cross compiler or qemu-user fails its configuration, with the reason in the log.
configure() {
  local t=$1 log="$out/$1.configure.log"
  if [ "$t" = native ]; then
    configure_build "$out/native" -DCMAKE_CXX_COMPILER=g++ -DVANDREL_TERRAIN_ONLY=ON >"$log" 2>&1
  elif [ "$t" = wasm32 ]; then
    if ! command -v em-config >/dev/null || ! command -v node >/dev/null; then
      echo "Error: emscripten or node is missing (scripts/setup.sh installs emscripten and nodejs)" >"$log"
      return 1
    fi
    use_emscripten
    # emscripten's toolchain file itself, with node as the emulator: emcmake would name node
    # with an option that today's node refuses.
    configure_build "$out/wasm32" --toolchain "$emscripten_toolchain" -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v node)" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVANDREL_TERRAIN_ONLY=ON \
      -DVANDREL_HEADLESS_GAME=ON >"$log" 2>&1
  else
    configure_build "$out/$t" --toolchain "$PWD/tests/cross/$t.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVANDREL_TERRAIN_ONLY=ON -DVANDREL_HEADLESS_GAME=ON >"$log" 2>&1
  fi
}

# Each build gets its share of the cores; its tests run as soon as it is built, while the
# others still build.
build_and_test() {
  local t=$1 share=$2
  rm -f "$out/$t.build.status" "$out/$t.tests.status" "$out/$t/chunk_files.bin"
  local status=0
  configure "$t" || status=$?
  [ "$status" -eq 0 ] && { cmake --build "$out/$t" -j "$share" >"$out/$t.build.log" 2>&1 || status=$?; }
  echo "$status" >"$out/$t.build.status"
  [ "$status" -eq 0 ] || return 0
  status=0
  (cd "$out/$t" && ctest --no-tests=error --output-on-failure -j 2 --timeout 900) >"$out/$t.tests.log" 2>&1 || status=$?
  echo "$status" >"$out/$t.tests.status"
}

share=$(((jobs + 6) / 7))
[ "$share" -ge 1 ] || share=1
pids=()
for t in native "${targets[@]}"; do
  build_and_test "$t" "$share" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

# What went wrong in a build: its configuration's or its compiler's errors.
build_problem() {
  local t=$1
  if ! grep -q 'Build files have been written' "$out/$t.configure.log" 2>/dev/null; then
    echo "$t: configuring failed ($out/$t.configure.log):"
    grep -E -A3 'Error|error' "$out/$t.configure.log" | head -20 || true
  else
    echo "$t: the build failed ($out/$t.build.log):"
    grep -E 'error|Error' "$out/$t.build.log" | head -20 || true
  fi
}

if [ "$(cat "$out/native.build.status" 2>/dev/null)" != 0 ] || [ "$(cat "$out/native.tests.status")" != 0 ]; then
  echo "cross: the native reference failed:"
  if [ "$(cat "$out/native.build.status")" != 0 ]; then build_problem native; else tail -40 "$out/native.tests.log"; fi
  exit 1
fi
reference="$out/native/chunk_files.bin"
chunk_count=$(wc -l <"$out/native/chunk_files.txt")
recording_count=$(grep -c '^[^#]' tests/data/recordings/digests.txt)

# The results, one line a target, then what went wrong in full.
failed=0
details=()
printf '%-8s %-24s %-22s %-34s %s\n' target compiler "tests (ctest)" "chunk files ($chunk_count, native x86-64)" \
  "recordings ($recording_count)"
for t in "${targets[@]}"; do
  tests="not built" chunks="not built" replays="not built"
  if [ "$(cat "$out/$t.build.status")" != 0 ]; then
    failed=1
    mapfile -t problem < <(build_problem "$t")
    details+=("${problem[@]}")
  else
    summary=$(grep -oE '[0-9]+ tests failed out of [0-9]+' "$out/$t.tests.log" || true)
    skipped=$(count_skipped_tests "$out/$t.tests.log")
    if [ "$skipped" -gt 0 ] && [ "${CI:-}" = true ]; then
      failed=1
      tests="$skipped SKIPPED"
      details+=("$t: under CI=true a test that skips itself fails ($out/$t.tests.log)")
    elif [ "$(cat "$out/$t.tests.status")" = 0 ] && [ -n "$summary" ]; then
      tests="${summary##* } passed"
    else
      failed=1
      tests="FAILED"
      details+=("$t: tests ($out/$t.tests.log):" "$(without_passing_lines <"$out/$t.tests.log")")
    fi
    # Replayed by ctest with the other tests: each passes only at its committed digest.
    replayed=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: replay_[a-z0-9_]+ .*Passed' "$out/$t.tests.log" || true)
    if [ "$replayed" -eq "$recording_count" ]; then
      replays="as recorded"
    else
      failed=1
      replays="$replayed of $recording_count as recorded"
    fi
    files="$out/$t/chunk_files.bin"
    if [ ! -f "$files" ]; then
      failed=1
      chunks="not written"
    elif difference=$(cmp "$reference" "$files" 2>&1); then
      chunks="identical"
    else
      failed=1
      chunks="DIFFERENT"
      offset=$(echo "$difference" | grep -oE 'byte [0-9]+' | grep -oE '[0-9]+' || true)
      if [ -n "$offset" ]; then
        index=$(((offset - 1) / 23572))
        details+=("$t: chunk file $index ($(sed -n "$((index + 1))p" "$out/native/chunk_files.txt")) differs first at" \
          "its byte $(((offset - 1) % 23572)) ($files against $reference)")
      else
        details+=("$t: $difference")
      fi
    fi
  fi
  printf '%-8s %-24s %-22s %-34s %s\n' "$t" "${compiler[$t]}" "$tests" "$chunks" "$replays"
done
for line in "${details[@]}"; do echo "$line"; done
echo "cross: ${#targets[@]} targets built and checked in $((SECONDS - started)) s"
[ "$failed" -eq 0 ]
