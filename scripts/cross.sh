#!/usr/bin/env bash
# The same world on other CPUs: the terrain tests and the chunk files of a fixed spread of
# seeds and positions, cross-compiled (static) and run under qemu-user, must pass and equal
# the native build's byte for byte. Builds stay in build-cross/ for the next run.
#
# Targets: 64- and 32-bit ARM, 32-bit x86 with SSE2, RISC-V and big-endian s390x. Only x86
# has the SSE2 noise batches; the others run the portable paths. Then 32-bit WebAssembly
# under node (scripts/cross_wasm.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
out=build-cross
started=$SECONDS

# target, compiler prefix, qemu-user's name for the CPU
targets=(aarch64 armhf i686 riscv64 s390x)
declare -A triple=([aarch64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf [i686]=i686-linux-gnu
  [riscv64]=riscv64-linux-gnu [s390x]=s390x-linux-gnu)
declare -A cpu=([aarch64]=aarch64 [armhf]=arm [i686]=i386 [riscv64]=riscv64 [s390x]=s390x)

# binfmt may not be registered (CI containers), so the emulator is always named.
find_qemu() {
  local name
  for name in "qemu-$1-static" "qemu-$1"; do
    if command -v "$name" >/dev/null; then
      echo "$name"
      return 0
    fi
  done
  return 1
}

# One target's checks under qemu, run as soon as its build is done (from the Makefile
# below, while other targets still build): the terrain tests, then the chunk files.
check_target() {
  local t=$1 dir="$out/$1" qemu status
  rm -f "$out/$t.tests.status" "$out/$t.chunks.status" "$out/$t.chunks"
  [ "$(cat "$out/$t.build.status")" = 0 ] || return 0
  qemu=$(find_qemu "${cpu[$t]}")
  status=0
  "$qemu" "$dir/vandrel-terrain-tests" --gtest_brief=1 >"$out/$t.tests.log" 2>&1 || status=$?
  echo "$status" >"$out/$t.tests.status"
  status=0
  "$qemu" "$dir/vandrel-chunk-images" "$out/$t.chunks" >"$out/$t.chunks.txt" 2>&1 || status=$?
  echo "$status" >"$out/$t.chunks.status"
}
if [ "${1:-}" = --check-target ]; then
  check_target "$2"
  exit 0
fi

missing=0
for t in "${targets[@]}"; do
  if ! command -v "${triple[$t]}-g++" >/dev/null; then
    echo "cross: ${triple[$t]}-g++ is missing (scripts/setup.sh installs g++-${triple[$t]})"
    missing=1
  fi
  if ! find_qemu "${cpu[$t]}" >/dev/null; then
    echo "cross: qemu-${cpu[$t]}-static is missing (scripts/setup.sh installs qemu-user-static)"
    missing=1
  fi
done
[ "$missing" -eq 0 ] || exit 1

mkdir -p "$out"
werror=${VANDREL_WERROR:-OFF}

# Configure the native reference and every target at once; each writes its own log.
configure() {
  local t=$1 log="$out/$1.configure.log"
  if [ "$t" = native ]; then
    cmake -S . -B "$out/native" -DCMAKE_CXX_COMPILER=g++ -DVANDREL_TERRAIN_ONLY=ON -DVANDREL_WERROR="$werror" \
      >"$log" 2>&1
  else
    cmake -S . -B "$out/$t" --toolchain "$PWD/tests/cross/$t.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVANDREL_TERRAIN_ONLY=ON -DVANDREL_WERROR="$werror" >"$log" 2>&1
  fi
}
pids=()
for t in native "${targets[@]}"; do
  configure "$t" &
  pids+=($!)
done
configure_failed=0
for pid in "${pids[@]}"; do wait "$pid" || configure_failed=1; done
if [ "$configure_failed" -ne 0 ]; then
  for t in native "${targets[@]}"; do
    grep -q 'Build files have been written' "$out/$t.configure.log" 2>/dev/null || {
      echo "cross: configuring $t failed:"
      tail -20 "$out/$t.configure.log"
    }
  done
  exit 1
fi

# One make over every build, so that all of them share the cores (make's job server), and
# each target's checks hold one of its jobs. s390x first: it runs slowest under qemu.
{
  echo "all: s390x riscv64 aarch64 armhf i686 native"
  echo "native:"
  printf '\t+$(MAKE) -C %s vandrel-chunk-images >%s 2>&1\n' "$out/native" "$out/native.build.log"
  for t in "${targets[@]}"; do
    echo "$t:"
    printf '\t+$(MAKE) -C %s >%s 2>&1; echo $$? >%s; scripts/cross.sh --check-target %s\n' \
      "$out/$t" "$out/$t.build.log" "$out/$t.build.status" "$t"
  done
} >"$out/Makefile"
make -k -s -j "$jobs" -f "$out/Makefile" >/dev/null 2>&1 || true

if [ ! -x "$out/native/vandrel-chunk-images" ]; then
  echo "cross: the native build failed:"
  tail -30 "$out/native.build.log"
  exit 1
fi
"$out/native/vandrel-chunk-images" "$out/native.chunks" >"$out/native.chunks.txt"
chunk_count=$(wc -l <"$out/native.chunks.txt")

# The results, one line a target, then what went wrong in full.
failed=0
details=()
printf '%-8s %-24s %-18s %s\n' target compiler "terrain tests" "chunk files ($chunk_count, native x86-64)"
for t in "${targets[@]}"; do
  tests="not built" chunks="not built"
  if [ ! -f "$out/$t.tests.status" ]; then
    failed=1
    details+=("$t: the build failed ($out/$t.build.log):" "$(grep -E 'error|Error' "$out/$t.build.log" | head -20 || true)")
  else
    summary=$(grep -E '^\[  PASSED  \] [0-9]+ test' "$out/$t.tests.log" | grep -oE '[0-9]+ tests?' || true)
    if [ "$(cat "$out/$t.tests.status")" = 0 ] && [ -n "$summary" ]; then
      tests="$summary passed"
    else
      failed=1
      tests="FAILED"
      details+=("$t: terrain tests ($out/$t.tests.log):" "$(tail -30 "$out/$t.tests.log")")
    fi
    if [ "$(cat "$out/$t.chunks.status")" != 0 ]; then
      failed=1
      chunks="FAILED to run"
      details+=("$t: chunk files:" "$(tail -5 "$out/$t.chunks.txt")")
    elif difference=$(cmp "$out/native.chunks" "$out/$t.chunks" 2>&1); then
      chunks="identical"
    else
      failed=1
      chunks="DIFFERENT"
      offset=$(echo "$difference" | grep -oE 'byte [0-9]+' | grep -oE '[0-9]+' || true)
      if [ -n "$offset" ]; then
        index=$(((offset - 1) / 23572))
        details+=("$t: chunk file $index ($(sed -n "$((index + 1))p" "$out/native.chunks.txt")) differs first at" \
          "its byte $(((offset - 1) % 23572)) ($out/$t.chunks against $out/native.chunks)")
      else
        details+=("$t: $difference")
      fi
    fi
  fi
  printf '%-8s %-24s %-18s %s\n' "$t" "${triple[$t]}-g++" "$tests" "$chunks"
done
# WebAssembly (emscripten, run under node): one more line of the table, from its own script.
scripts/cross_wasm.sh "$out" || failed=1
for line in "${details[@]}"; do echo "$line"; done
echo "cross: ${#targets[@]} targets built and checked in $((SECONDS - started)) s"
[ "$failed" -eq 0 ]
