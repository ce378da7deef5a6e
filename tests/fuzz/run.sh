#!/usr/bin/env bash
# A time-boxed libFuzzer run of one fuzz target: tests/fuzz/run.sh BINARY SECONDS [SEEDS MAX_LEN].
# The committed seeds (tests/fuzz/corpus/, the chunk files, unless SEEDS names another
# directory) are only read; new inputs and the fuzzed world live in a temporary directory
# removed afterwards. The chunk files' seeds are remade with
#   cmake --build build-fuzz --target fuzz-make-corpus && build-fuzz/fuzz-make-corpus tests/fuzz/corpus
# (see make_corpus.cpp). A crash or broken promise is kept in
# BINARY's directory as fuzz-artifacts/crash-* and fails the run.
set -euo pipefail
if [ $# -ne 2 ] && [ $# -ne 4 ]; then
  echo "usage: $0 BINARY SECONDS [SEEDS MAX_LEN]" >&2
  exit 2
fi
binary=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
seeds=${3:-$here/corpus}
# A chunk file is 23572 bytes; inputs up to 24000 reach files that are too long as well.
max_len=${4:-24000}
artifacts="$(cd "$(dirname "$binary")" && pwd)/fuzz-artifacts"
mkdir -p "$artifacts"

work=$(mktemp -d "${TMPDIR:-/tmp}/vandrel-fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/tmp"
log="$work/fuzz.log"

# close_fd_mask=3: the store's lines about set-aside files would flood the log; libFuzzer
# and the sanitizers keep reporting on their own descriptor.
status=0
TMPDIR="$work/tmp" "$binary" "$work/corpus" "$seeds" \
  -max_total_time="$seconds" -max_len="$max_len" -len_control=0 -timeout=10 -rss_limit_mb=2048 \
  -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1 || status=$?

grep -E '^(INFO: seed corpus|#[0-9]+[[:space:]]+(INITED|DONE))|stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added|stat::peak_rss_mb' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "fuzzing failed (status $status); the end of its log:"
  tail -n 60 "$log"
  ls -l "$artifacts"
  exit 1
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
echo "fuzzing passed ($(basename "$binary")): ${runs:-?} inputs in ${seconds} s, ${rate:-?} exec/s"
