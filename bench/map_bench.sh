#!/usr/bin/env bash
# Chunks per second of `vandrel-terrain map` on 1, 2, 4, ... threads up to every core: the
# median of five runs over a 32 x 32-chunk region (1024 chunks) around the origin.
# Usage: bench/map_bench.sh [path/to/vandrel-terrain] [extra map options, e.g. --biomes]
set -euo pipefail
tool=${1:-build/vandrel-terrain}
shift || true
cores=$(nproc)
out=$(mktemp --suffix=.png)
trap 'rm -f "$out"' EXIT

counts=()
for ((t = 1; t < cores; t *= 2)); do counts+=("$t"); done
counts+=("$cores")

single=""
printf '%8s %12s %8s\n' threads chunks/s speed-up
for threads in "${counts[@]}"; do
  rates=()
  for run in 1 2 3 4 5; do
    line=$("$tool" map --seed=23462547245 --from=-16,-16 --to=15,15 --threads="$threads" --out="$out" "$@" 2>/dev/null)
    rates+=("$(sed -E 's/.*\(([0-9]+) chunks\/s.*/\1/' <<<"$line")")
  done
  median=$(printf '%s\n' "${rates[@]}" | sort -n | sed -n 3p)
  [ -z "$single" ] && single=$median
  printf '%8s %12s %8s\n' "$threads" "$median" "$(awk -v a="$median" -v b="$single" 'BEGIN { printf "%.1fx", a / b }')"
done
