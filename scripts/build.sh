#!/usr/bin/env bash
# Builds the game, its tests, benchmarks and tools into build/ (g++, -O2).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build -j "$jobs"
