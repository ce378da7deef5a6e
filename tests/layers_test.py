#!/usr/bin/env python3
"""The layers link one way: each library of the game uses only the symbols of the layers
below it, and vandrel-terrain carries nothing of the window layer or the shell.

Usage: layers_test.py NM NOISE_LIB TERRAIN_LIB STORE_LIB GAME_LIB VANDREL_TERRAIN"""
import subprocess
import sys


def symbols(nm, path, *flags):
    out = subprocess.run([nm, "-C", *flags, path], check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 2 and parts[0] == "U":
            names.add(parts[1])
        elif len(parts) == 3 and parts[1] in "TtWwVvBbDdRru" and parts[1] != "U":
            names.add(parts[2])
    return names


def ours(name):
    return name.startswith(("game::", "rl::", "noise::"))


def main():
    nm, *libraries, tool = sys.argv[1:]
    layer_names = ["noise", "terrain", "store", "game"]
    problems = []
    defined_below = set()
    for name, library in zip(layer_names, libraries):
        defined = symbols(nm, library, "--defined-only")
        undefined = {s for s in symbols(nm, library, "-u") if ours(s)}
        # The game layer calls the platform API; a backend is linked in by the program.
        allowed = defined | defined_below
        for symbol in sorted(undefined - allowed):
            if name == "game" and symbol.startswith("rl::"):
                continue
            problems.append(f"the {name} layer uses {symbol}, which no layer below it defines")
        defined_below |= defined

    tool_symbols = symbols(nm, tool, "--defined-only")
    for symbol in sorted(tool_symbols):
        function = symbol.split("(", 1)[0]
        if function.startswith("rl::") and "(" in symbol:
            problems.append(f"vandrel-terrain carries the window layer's {symbol}")
        if function in ("game::main", "game::run_frame", "game::game_loop", "game::player_update",
                        "game::draw_world", "game::player", "game::world", "game::tilemap_image"):
            problems.append(f"vandrel-terrain carries the shell's {symbol}")
    for problem in problems:
        print(problem)
    print(f"layers: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
