#!/usr/bin/env python3
"""The layers are used one way, checked twice:

- includes: every `#include "..."` in a layer's folder, and in the tests of that layer
  (tests/<layer>/), names a project header of that layer or one below it in LAYERS; of the
  platform folder only the records are for everyone, the window API for the game alone, and
  the backends' own headers for the platform and the game's and platform's tests;
- symbols: each layer's library uses only the symbols of the layers below it (the game
  also the platform API, which the program links a backend for), and vandrel-terrain carries
  nothing of the window layer or the shell.

Usage: layers_test.py --source DIR --nm NM --noise LIB --terrain LIB --store LIB --game LIB --tool EXE
       layers_test.py --source DIR   (the include check alone)"""
import argparse
import os
import re
import subprocess
import sys

# Lowest first: a layer may use itself and the layers before it.
LAYERS = ["platform", "noise", "terrain", "store", "game", "tools"]
RANK = {name: rank for rank, name in enumerate(LAYERS)}

# Headers of the platform folder and who may include them besides the platform itself.
PLATFORM_RECORDS = "platform/platform_types.h"
PLATFORM_API = "platform/platform.h"

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def includes_of(path):
    with open(path, encoding="utf-8") as source:
        return INCLUDE.findall(source.read())


def project_files(root, folder):
    for directory, _, names in os.walk(os.path.join(root, folder)):
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                yield os.path.join(directory, name)


def resolve(root, including_file, header):
    """The included header as a path from the source root, or None when it is none of ours."""
    for base in (root, os.path.dirname(including_file)):
        candidate = os.path.normpath(os.path.join(base, header))
        if os.path.isfile(candidate):
            return os.path.relpath(candidate, root)
    return None


def header_rank(root, header, seen=None):
    """The lowest layer that may include `header`: its folder's, or for a test support header
    the highest layer among what it includes itself."""
    folder = header.split("/", 1)[0]
    if folder in RANK:
        if header == PLATFORM_API:
            return RANK["game"]
        if folder == "platform" and header != PLATFORM_RECORDS:
            return None  # a backend's own header: the platform and the tests of what uses it
        return RANK[folder]
    seen = set() if seen is None else seen
    if header in seen:
        return 0
    seen.add(header)
    rank = 0
    path = os.path.join(root, header)
    for included in includes_of(path):
        target = resolve(root, path, included)
        if target is None:
            continue
        inner = header_rank(root, target, seen)
        rank = max(rank, RANK["game"] if inner is None else inner)
    return rank


def check_includes(root):
    problems = []
    checked = 0
    # The layers' own folders, then each layer's tests.
    folders = [(layer, layer, False) for layer in LAYERS] + [(layer, f"tests/{layer}", True) for layer in LAYERS]
    for layer, folder, is_test in folders:
        for path in project_files(root, folder):
            for included in includes_of(path):
                checked += 1
                where = os.path.relpath(path, root)
                header = resolve(root, path, included)
                if header is None:
                    problems.append(f'{where} includes "{included}", which is no header of the project')
                    continue
                rank = header_rank(root, header)
                if rank is None:
                    # The backends' shared header and the headless test hooks.
                    allowed = layer == "platform" or (is_test and layer in ("platform", "game"))
                elif header == PLATFORM_API and layer == "platform":
                    allowed = True
                else:
                    allowed = rank <= RANK[layer]
                if not allowed:
                    problems.append(f'{where} (the {layer} layer{"s tests" if is_test else ""}) includes '
                                    f'"{included}", which is for the layers above it')
    return problems, checked


def symbols(nm, path, *flags):
    out = subprocess.run([nm, "-C", *flags, path], check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        stripped = line.strip()
        if not stripped or stripped.endswith(":"):
            continue  # blank lines and the archive's member names
        # Undefined: "U name"; defined: "address type name". Demangled names hold spaces, so
        # the name is everything after the type letter.
        if stripped[0] in "Uw" and stripped[1:2] == " ":
            names.add(stripped[2:])
            continue
        parts = stripped.split(None, 2)
        if len(parts) == 3 and parts[1] in "TtWwVvBbDdRru":
            names.add(parts[2])
    return names


SPECIAL_PREFIXES = ("vtable for ", "typeinfo for ", "typeinfo name for ", "guard variable for ", "VTT for ")


def ours(name):
    for prefix in SPECIAL_PREFIXES:
        if name.startswith(prefix):
            name = name[len(prefix):]
    return name.startswith(("game::", "rl::", "noise::"))


def check_symbols(nm, libraries, tool):
    problems = []
    defined_below = set()
    for name, library in libraries:
        defined = symbols(nm, library, "--defined-only")
        undefined = {s for s in symbols(nm, library, "-u") if ours(s)}
        for symbol in sorted(undefined - defined - defined_below):
            if name == "game" and symbol.startswith("rl::"):
                continue  # the platform API: a backend is linked in by the program
            problems.append(f"the {name} layer uses {symbol}, which no layer below it defines")
        defined_below |= defined

    for symbol in sorted(symbols(nm, tool, "--defined-only")):
        function = symbol.split("(", 1)[0]
        if function.startswith("rl::") and "(" in symbol:
            problems.append(f"vandrel-terrain carries the window layer's {symbol}")
        if function in ("game::main", "game::run_frame", "game::game_loop", "game::player_update",
                        "game::draw_world", "game::player", "game::world", "game::tilemap_image"):
            problems.append(f"vandrel-terrain carries the shell's {symbol}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--nm")
    for layer in ("noise", "terrain", "store", "game"):
        parser.add_argument(f"--{layer}")
    parser.add_argument("--tool")
    args = parser.parse_args()

    problems, checked = check_includes(args.source)
    print(f"layers: {checked} includes checked")
    if args.nm:
        libraries = [(layer, getattr(args, layer)) for layer in ("noise", "terrain", "store", "game")]
        problems += check_symbols(args.nm, libraries, args.tool)
    for problem in problems:
        print(problem)
    print(f"layers: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
