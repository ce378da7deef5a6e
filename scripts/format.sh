#!/usr/bin/env bash
# The house format (.clang-format) on every C++ file of the repository.
#   scripts/format.sh          rewrites the files in place
#   scripts/format.sh --check  changes nothing; lists each file that differs and fails
set -euo pipefail
source "$(dirname "$0")/common.sh"
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  off=0
  for file in "${files[@]}"; do
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
      echo "not formatted: $file (./dev format)"
      off=$((off + 1))
    fi
  done
  echo "format: ${#files[@]} files, $off not formatted"
  [ "$off" -eq 0 ]
else
  clang-format -i "${files[@]}"
fi
