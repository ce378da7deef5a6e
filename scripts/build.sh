#!/usr/bin/env bash
# Builds the game, its tests, benchmarks and tools into build/ (g++, -O2). The test command
# sets VANDREL_WERROR=ON, so that a warning fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build -DCMAKE_CXX_COMPILER=g++ -DVANDREL_WERROR="${VANDREL_WERROR:-OFF}" >/dev/null
cmake --build build -j "$jobs"
