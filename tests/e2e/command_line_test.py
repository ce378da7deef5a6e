#!/usr/bin/env python3
# The command lines of both programs, one row a case: status, what goes to standard output
# and to standard error, and that answering a question creates nothing in the directory.
# Without arguments the game plays as always; with no display that is its message and
# status 1, both the reason and the summary on standard error.
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import check, run_case, run_program  # noqa: E402
from support.recording import blocks, encode_block, encode_recording, varint  # noqa: E402

RECORDING = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data", "recordings",
                         "borders.vrec")
with open(RECORDING, "rb") as recording_file:
    RECORDING_BYTES = recording_file.read()
# The same game with another digest at its end: a replay of it does otherwise.
OTHER_END = encode_recording([(kind, payload[:-1] + bytes([payload[-1] ^ 1]) if kind == "END" else payload)
                              for kind, payload in blocks(RECORDING_BYTES)])
# A byte of its last block changed, its checksum not.
DAMAGED = RECORDING_BYTES[:-6] + bytes([RECORDING_BYTES[-6] ^ 1]) + RECORDING_BYTES[-5:]
# Its start, then 100,000 bytes of runs of 64 equal frames: 6.4 million frames.
RUNS = (RECORDING_BYTES[:12 + 2 + blocks(RECORDING_BYTES)[0][1].__len__() + 4] +
        encode_block("INPUT", varint(64 * 100000) + b"\xbf" * 100000))
SEEDED_WORLD = {"data/worlds/mine/seed": b"42\n", "data/worlds/mine/chunks/0_0.chunk": b"\0" * 23572}
OLDER_WORLD = {"data/worlds/old/chunks/0_0.chunk": b"\0" * 23572}

# (program, arguments, status, texts in stdout, texts in stderr, stdout must be empty,
#  the directory must stay as it was: empty, or holding only the files the row plants, unchanged;
#  the files to plant, {path: bytes}). "{version}", "{world}" and "{dir}" are filled in per run.
CASES = [
    ("vandrel", ["--help"], 0, ["Usage: vandrel", "W A S D", "F1 ", "F11", "Escape", "Gamepad:", "d-pad",
                                "seed 23462547245", "{world}", "--world=NAME", "--seed=N", "--record=FILE",
                                "--replay=FILE", "--headless", "--export=FILE", "--import=FILE",
                                "last-game.vrec"], [], False, True),
    ("vandrel", ["-h"], 0, ["Usage: vandrel", "{world}"], [], False, True),
    ("vandrel", ["--version"], 0, ["vandrel {version}\n"], [], False, True),
    ("vandrel", ["--fullscreen"], 2, [], ["'--fullscreen'", "vandrel --help"], True, True),
    ("vandrel", ["play"], 2, [], ["'play'", "vandrel --help"], True, True),
    ("vandrel", ["--help", "--version"], 2, [], ["'--version'"], True, True),
    # A known option in second place is refused as such, not called unknown.
    ("vandrel", ["--version", "--help"], 2, [], ["'--help' cannot follow '--version'", "vandrel --help"], True, True),
    ("vandrel", ["--help", "--bogus"], 2, [], ["unknown argument '--bogus'"], True, True),
    ("vandrel", [""], 2, [], ["''", "vandrel --help"], True, True),
    ("vandrel", [], 1, [], ["DISPLAY", "cannot open its window"], True, False),
    # The world options: a name is one plain directory name, a seed a signed 64-bit number, and
    # a world keeps the seed it was made with. Each refusal makes nothing and opens no window.
    ("vandrel", ["--world=a/b"], 2, [], ["'a/b'", "without '/'", "vandrel --help"], True, True),
    ("vandrel", ["--world=.."], 2, [], ["cannot start with '.'"], True, True),
    ("vandrel", ["--world=.hidden"], 2, [], ["cannot start with '.'"], True, True),
    ("vandrel", ["--world=/tmp"], 2, [], ["without '/'"], True, True),
    ("vandrel", ["--world=" + "w" * 65], 2, [], ["at most 64 bytes"], True, True),
    ("vandrel", ["--world=caf\udce9"], 2, [], ["valid UTF-8"], True, True),
    ("vandrel", ["--world=tab\there"], 2, [], ["control characters"], True, True),
    ("vandrel", ["--world="], 2, [], ["--world= has no value"], True, True),
    ("vandrel", ["--world"], 2, [], ["--world needs a value"], True, True),
    ("vandrel", ["--world=a", "--world=b"], 2, [], ["--world is given twice"], True, True),
    ("vandrel", ["--seed=12abc"], 2, [], ["'12abc' is not a whole number"], True, True),
    ("vandrel", ["--seed=9223372036854775808"], 2, [], ["is not a whole number"], True, True),
    ("vandrel", ["--world=mine", "--seed=43"], 2, [], ["the world mine keeps the seed 42", "--seed=43"], True, True,
     SEEDED_WORLD),
    ("vandrel", ["--world=old", "--seed=42"], 2, [], ["the world old keeps the seed 23462547245"], True, True,
     OLDER_WORLD),
    ("vandrel", ["--world=mine", "--seed=42"], 1, [],
     ["The seed file data/worlds/mine/seed cannot be used: it is not a regular file", "Remove it"], True, True,
     {"data/worlds/mine/seed/x": b""}),
    ("vandrel", ["--world=mine", "--help"], 2, [], ["'--help' cannot follow '--world=mine'"], True, True),
    ("vandrel", ["--help", "--world=mine"], 2, [], ["'--world=mine' cannot follow '--help'"], True, True),
    # Recording and replaying.
    ("vandrel", ["--record=notes.txt"], 2, [], ["is not a Vandrel recording, so it is left as it is"], True, True,
     {"notes.txt": b"my notes\n"}),
    ("vandrel", ["--record=somewhere"], 2, [], ["--record=somewhere: it is a directory"], True, True,
     {"somewhere/x": b""}),
    ("vandrel", ["--record=empty.vrec"], 2, [], ["is not a Vandrel recording, so it is left as it is"], True, True,
     {"empty.vrec": b""}),
    # Nothing but the game's own files in a world's directory.
    ("vandrel", ["--record=data/worlds/test_world/world.lock"], 2, [], ["is not a Vandrel recording"], True, True,
     {"data/worlds/test_world/world.lock": b""}),
    ("vandrel", ["--record=data/worlds/test_world/chunks/5_5.chunk"], 2, [],
     ["it is inside the world directory", "record somewhere else"], True, True,
     {"data/worlds/test_world/chunks/0_0.chunk": b"\0" * 23572}),
    ("vandrel", ["--record=data/worlds/test_world/last-game.vrec"], 2, [], ["it is inside the world directory"], True,
     True, {"data/worlds/test_world/last-game.vrec": RECORDING_BYTES, "data/worlds/test_world/world.lock": b""}),
    ("vandrel", ["--headless"], 2, [], ["--headless goes with --replay=FILE"], True, True),
    ("vandrel", ["--replay=game.vrec", "--world=mine"], 2, [], ["--replay cannot go with --world"], True, True),
    # A replay's status, as diff(1) has it: 0 the same, 1 otherwise, 2 not replayed.
    ("vandrel", ["--replay=game.vrec", "--headless"], 0, ["replay of game.vrec: ", ": as recorded\n"], [], False,
     True, {"game.vrec": RECORDING_BYTES}),
    ("vandrel", ["--replay=cut.vrec", "--headless"], 0, ["as far as the recording goes: it is cut short at byte "],
     [], False, True, {"cut.vrec": RECORDING_BYTES[:len(RECORDING_BYTES) // 2]}),
    ("vandrel", ["--replay=empty.vrec", "--headless"], 0, ["replay of empty.vrec: 0 frames: the recording holds none"],
     [], False, True, {"empty.vrec": b""}),
    ("vandrel", ["--replay=other.vrec", "--headless"], 1, ["the recorded game ran 502 frames"], [], False, True,
     {"other.vrec": OTHER_END}),
    ("vandrel", ["--replay=missing.vrec", "--headless"], 2, [], ["cannot read the recording missing.vrec"], True,
     True),
    ("vandrel", ["--replay=notes.txt", "--headless"], 2, [], ["notes.txt cannot be replayed: it is not a Vandrel "
                                                              "recording"], True, True, {"notes.txt": b"my notes\n"}),
    ("vandrel", ["--replay=damaged.vrec", "--headless"], 2, [], ["damaged.vrec cannot be replayed: block ",
                                                                 "damaged (its checksum)"], True, True,
     {"damaged.vrec": DAMAGED}),
    ("vandrel", ["--replay=runs.vrec", "--headless"], 2, [], ["more than a day of play"], True, True,
     {"runs.vrec": RUNS}),
    # World files: a world as it is into a file, a new world from one; each refusal writes nothing.
    ("vandrel", ["--export=w.vworld", "--seed=4"], 2, [], ["--export goes with --world=NAME alone"], True, True),
    ("vandrel", ["--import=w.vworld", "--record=r.vrec"], 2, [], ["--import goes with --world=NAME alone"], True, True),
    ("vandrel", ["--export=a.vworld", "--import=b.vworld"], 2, [], ["one at a time"], True, True),
    ("vandrel", ["--export=notes.txt", "--world=mine"], 2, [],
     ["it exists and is not a Vandrel world file, so it is left as it is"], True, True,
     {**SEEDED_WORLD, "notes.txt": b"my notes\n"}),
    ("vandrel", ["--export=data/worlds/mine/w.vworld", "--world=mine"], 2, [],
     ["it is inside the world directory", "save it somewhere else"], True, True, SEEDED_WORLD),
    ("vandrel", ["--export=w.vworld", "--world=nowhere"], 2, [], ["there is no world nowhere in data/worlds"], True,
     True),
    ("vandrel", ["--import=missing.vworld"], 2, [], ["missing.vworld cannot be opened: No such file"], True, True),
    ("vandrel-terrain", ["--version"], 0, ["vandrel-terrain {version}\n"], [], False, True),
    ("vandrel-terrain", ["--help"], 0, ["chunk", "report", "map", "inspect", "--version"], [], False, True),
]


def tree(directory):
    """{relative path: bytes} of every file below the directory."""
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, directory)] = f.read()
    return found


def run_row(args, row, version):
    program, arguments, status, out_texts, err_texts, quiet_stdout, untouched, *planted = row
    planted = planted[0] if planted else {}
    directory = os.path.realpath(tempfile.mkdtemp(prefix="vandrel-cli-"))
    for path, data in planted.items():
        os.makedirs(os.path.dirname(os.path.join(directory, path)), exist_ok=True)
        with open(os.path.join(directory, path), "wb") as f:
            f.write(data)
    try:
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        binary = args.game if program == "vandrel" else args.terrain
        result = run_program([binary, *arguments], cwd=directory, env=env, stdin=subprocess.DEVNULL)
        label = f"{program} {' '.join(repr(a) for a in arguments) or '(no arguments)'}"
        check(result.returncode == status,
              f"{label}: status {result.returncode}, expected {status}; stderr {result.stderr!r}")
        fill = {"version": version, "world": os.path.join(directory, "data", "worlds", "test_world")}
        for text in out_texts:
            text = text.format(**fill)
            check(text in result.stdout, f"{label}: {text!r} not on standard output: {result.stdout!r}")
        for text in err_texts:
            text = text.format(**fill)
            check(text in result.stderr, f"{label}: {text!r} not on standard error: {result.stderr!r}")
        if quiet_stdout:
            check(result.stdout == "", f"{label}: standard output should be empty: {result.stdout!r}")
        if untouched:
            check(tree(directory) == planted, f"{label}: made or changed {sorted(set(tree(directory)) ^ set(planted))} "
                                              f"in its directory")
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def case_all(args):
    version = args.version
    check(re.fullmatch(r"\d+\.\d+\.\d+", version) is not None, f"odd project version {version!r}")
    for row in CASES:
        run_row(args, row, version)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    parser.add_argument("--terrain", required=True)
    parser.add_argument("--version", required=True, help="the project's version, which both programs must print")
    return run_case(case_all, parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
