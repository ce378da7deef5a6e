#!/usr/bin/env bash
# Builds the game, its tests, benchmarks and tools into build/ (g++, -O2). The test command
# sets VANDREL_WERROR=ON, so that a warning fails it.
set -euo pipefail
source "$(dirname "$0")/common.sh"
configure_build build -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build -j "$jobs"
