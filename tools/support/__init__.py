# What the project's Python shares: its tests (tests/), its tools (tools/, scripts/package.sh)
# and its benchmarks (bench/) import from here, and this package imports nothing of theirs.
# Python's standard library only.
