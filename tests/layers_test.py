#!/usr/bin/env python3
"""The layers are used one way, checked twice:

- includes: every `#include "..."` in a layer's folder, and in the tests of that layer
  (tests/<layer>/), names a project header of a layer that USES allows it;
- symbols: each layer's library uses only the symbols of the layers below it (the game
  also the platform API, which the program links a backend for), and vandrel-terrain carries
  nothing of the window layer or the shell.

Usage: layers_test.py --source DIR --nm NM --base LIB --noise LIB --terrain LIB --store LIB --game LIB --tool EXE
       layers_test.py --source DIR   (the include check alone)
       layers_test.py --self-test    (the check catches planted faults)"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

# What each layer's files (and its tests, tests/<layer>/) may include, by the layer of the
# header. base/ is the ground floor that every layer stands on and that uses nothing.
USES = {
    "base": {"base"},
    "platform": {"base", "platform", "backends"},
    "noise": {"base", "noise"},
    "terrain": {"base", "noise", "terrain"},
    "store": {"base", "noise", "terrain", "store"},
    "game": {"base", "platform", "noise", "terrain", "store", "game"},
    "tools": {"base", "noise", "terrain", "store", "tools"},
}
TESTS_ALSO_USE = {"platform": {"backends"}, "game": {"backends"}}
FOLDERS = ["base", "platform", "noise", "terrain", "store", "game", "tools"]
# A layer whose folder also holds headers of its own insides names its public ones here;
# the rest count as that layer's private kind. The platform's API is platform.h; its other
# headers are the backends' own, for the platform and the tests that drive the headless one.
PUBLIC_HEADERS = {"platform": ({"platform/platform.h"}, "backends")}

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


def layers_reached(root, header, seen=None):
    """The layers a header belongs to: its folder's (one of the platform's three kinds), or
    for a test support header every layer that it includes itself reaches."""
    folder = header.split("/", 1)[0]
    if folder in PUBLIC_HEADERS:
        public, private_kind = PUBLIC_HEADERS[folder]
        return {folder} if header in public else {private_kind}
    if folder in USES:
        return {folder}
    seen = set() if seen is None else seen
    if header in seen:
        return set()
    seen.add(header)
    reached = set()
    path = os.path.join(root, header)
    for included in includes_of(path):
        target = resolve(root, path, included)
        if target is not None:
            reached |= layers_reached(root, target, seen)
    return reached


def check_includes(root):
    problems = []
    checked = 0
    # The layers' own folders, then each layer's tests.
    folders = [(layer, layer, USES[layer]) for layer in FOLDERS]
    folders += [(layer, f"tests/{layer}", USES[layer] | TESTS_ALSO_USE.get(layer, set())) for layer in FOLDERS]
    for layer, folder, allowed in folders:
        for path in project_files(root, folder):
            where = os.path.relpath(path, root)
            for included in includes_of(path):
                checked += 1
                header = resolve(root, path, included)
                if header is None:
                    problems.append(f'{where} includes "{included}", which is no header of the project')
                    continue
                wrong = sorted(layers_reached(root, header) - allowed)
                if wrong:
                    problems.append(f'{where} ({folder}/) includes "{included}", of the {", ".join(wrong)} layer, '
                                    f"which the {layer} layer may not use")
    return problems, checked


def parse_nm(out):
    """The symbol names in nm -C output."""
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


def symbols(nm, path, *flags):
    return parse_nm(subprocess.run([nm, "-C", *flags, path], check=True, capture_output=True, text=True).stdout)


def self_test():
    """The check itself can fail: a planted tree with wrong-way includes, and nm lines whose
    demangled names hold spaces."""
    problems = []
    with tempfile.TemporaryDirectory() as root:
        files = {
            "game/player.h": "",
            "terrain/tiles.h": '#include "base/records.h"\n',
            "base/records.h": "",
            "platform/platform.h": "",
            "tests/support/walker.h": '#include "game/player.h"\n',
            # wrong: the store includes the game, the tool a header that reaches the game,
            # the terrain the window API, the base a layer above it
            "base/format.cpp": '#include "terrain/tiles.h"\n',
            "store/world.cpp": '#include "terrain/tiles.h"\n#include "game/player.h"\n',
            "tools/tool.cpp": '#include "tests/support/walker.h"\n',
            "terrain/terrain.cpp": '#include "platform/platform.h"\n',
        }
        for name, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w", encoding="utf-8") as out:
                out.write(text)
        found, _ = check_includes(root)
        wrong = sorted(line.split(" ", 1)[0] for line in found)
        if wrong != ["base/format.cpp", "store/world.cpp", "terrain/terrain.cpp", "tools/tool.cpp"]:
            problems.append(f"the include check on a planted tree found {found}")
    names = parse_nm("\nlibvandrel_store.a(world.cpp.o):\n"
                     "                 U game::format_text(std::basic_string_view<char, std::char_traits<char> >)\n"
                     "0000000000000010 T game::save_chunk(game::Chunk const&, game::World&)\n")
    expected = {"game::format_text(std::basic_string_view<char, std::char_traits<char> >)",
                "game::save_chunk(game::Chunk const&, game::World&)"}
    if names != expected:
        problems.append(f"nm lines read as {sorted(names)}")
    for problem in problems:
        print(problem)
    print(f"layers self-test: {len(problems)} problems")
    return 1 if problems else 0


# The layers' libraries, bottom first, as the symbol check reads them.
LIBRARY_LAYERS = ("base", "noise", "terrain", "store", "game")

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
    parser.add_argument("--self-test", action="store_true", help="check the check on a planted tree")
    parser.add_argument("--source")
    parser.add_argument("--nm")
    for layer in LIBRARY_LAYERS:
        parser.add_argument(f"--{layer}")
    parser.add_argument("--tool")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if args.source is None:
        parser.error("--source is needed")

    problems, checked = check_includes(args.source)
    print(f"layers: {checked} includes checked")
    if args.nm:
        libraries = [(layer, getattr(args, layer)) for layer in LIBRARY_LAYERS]
        problems += check_symbols(args.nm, libraries, args.tool)
    for problem in problems:
        print(problem)
    print(f"layers: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
