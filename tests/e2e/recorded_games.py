#!/usr/bin/env python3
"""Games played by the real game under Xvfb with openbox, recorded with --record: the
committed recordings in tests/data/recordings are made by this file, and the end-to-end case
of the desktop game replayed headless plays one of its games afresh.

  tests/e2e/recorded_games.py --game build/vandrel --repo . --out tests/data/recordings

plays every game, checks that its headless replay (build/vandrel --replay=FILE --headless)
does what it did, and writes FILE.vrec and the table digests.txt (name, digest, frames), which
the default, cross and browser stages replay the recordings against. Remake them whenever the
game's behaviour, the recording's layout or the input records change on purpose."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (NOTHING_RECORD, TREE_RECORD, WORLD_SEED, Display, Failure, Game, check,  # noqa: E402
                         make_game_dir, wait_for)
from support.chunk_file import CHUNKS_DIR, record_offset  # noqa: E402
from support.recording import end_of  # noqa: E402
from support.xvfb_game import run_program, start_openbox  # noqa: E402

SEED = WORLD_SEED
SCREEN = (1600, 900)  # not the window's size, so that fullscreen is a resize
REPLAY_LINE = re.compile(r"^replay of .*: (\d+) frames, the player at (.*), digest ([0-9a-f]{16}): (.*)$", re.M)


def hold(game, keys, seconds):
    """Holds the keys together (xdotool names), then lets them go."""
    game.display.run("xdotool", *[part for key in keys for part in ("keydown", key)])
    time.sleep(seconds)
    game.display.run("xdotool", *[part for key in keys for part in ("keyup", key)])
    time.sleep(0.1)


def press(game, *keys):
    for key in keys:
        game.key(key)
        time.sleep(0.1)


def generated_chunk(game_binary, x, y):
    tool = os.path.join(os.path.dirname(game_binary), "vandrel-terrain")
    return subprocess.run([tool, "chunk", f"--seed={SEED}", f"--x={x}", f"--y={y}", "--out=-"], capture_output=True,
                          check=True).stdout


def plant_trees(directory, game_binary):
    """Chunk (0, 0) as a player's earlier game left it: trees on the four cells around the start
    cell (10, 10) and on (12, 10), the cells between cleared, so that the walk right is blocked
    until a tree is felled."""
    data = bytearray(generated_chunk(game_binary, 0, 0))
    for cell, record in {(10, 9): TREE_RECORD, (10, 11): TREE_RECORD, (9, 10): TREE_RECORD, (11, 10): TREE_RECORD,
                         (12, 10): TREE_RECORD, (13, 10): NOTHING_RECORD, (14, 10): NOTHING_RECORD}.items():
        data[record_offset(cell):record_offset(cell) + len(record)] = record
    chunks = os.path.join(directory, CHUNKS_DIR)
    os.makedirs(chunks)
    with open(os.path.join(chunks, "0_0.chunk"), "wb") as out:
        out.write(bytes(data))


def play_borders(game):
    """Across chunk borders in every direction, diagonals too, against whatever blocks."""
    hold(game, ["d"], 1.0)
    hold(game, ["w"], 1.0)
    hold(game, ["a"], 1.6)
    hold(game, ["s"], 1.6)
    hold(game, ["d", "w"], 0.6)
    hold(game, ["a", "s"], 0.6)
    hold(game, ["d", "a"], 0.3)


def play_fellings(game):
    """Fellings in INTERACT mode, arrows that do nothing in ATTACK and STEAL, steps blocked by a
    tree until it is felled."""
    press(game, "Up")
    press(game, "2", "Down", "3", "Left", "1")
    hold(game, ["d"], 0.3)  # blocked by the tree at (11, 10)
    press(game, "Right")
    hold(game, ["d"], 0.3)  # one step, then blocked by the tree at (12, 10)
    press(game, "Right", "Down", "Up")
    hold(game, ["d"], 0.5)
    press(game, "Left")


def play_reports_and_fullscreen(game):
    """The Space reports, fullscreen with F11 and back with Alt+Enter, walking meanwhile."""
    press(game, "space")
    press(game, "F11")
    time.sleep(0.5)
    hold(game, ["w"], 0.5)
    press(game, "alt+Return")
    time.sleep(0.5)
    hold(game, ["a"], 0.5)
    press(game, "space")


# name: (what it plays, a world to plant before it, or None)
GAMES = {
    "borders": (play_borders, None),
    "fellings": (play_fellings, plant_trees),
    "reports_and_fullscreen": (play_reports_and_fullscreen, None),
}


def record_game(name, game_binary, repo, out_path, directory=None):
    """Plays the game under Xvfb with openbox, recording it into out_path, in `directory` (kept
    afterwards), or in a fresh one removed afterwards. Returns the game's standard output."""
    play, plant = GAMES[name]
    keep = directory is not None
    directory = directory or make_game_dir(repo)
    display = Display(*SCREEN)
    wm = start_openbox(display)
    game = None
    try:
        if plant is not None:
            plant(directory, game_binary)
        game = Game(game_binary, directory, display, args=[f"--record={out_path}"])
        game.wait_frames_running(timeout=30)
        # The first frames are on screen: wait for keys to reach the window, as a player would.
        time.sleep(0.5)
        play(game)
        status = game.quit_with_escape()
        check(status == 0, f"{name}: the game ended with status {status}: {game.stderr()}")
        return game.stdout()
    finally:
        if game is not None:
            game.kill()
        if wm.poll() is None:
            wm.terminate()
            wm.wait()
        display.close()
        if not keep:
            shutil.rmtree(directory, ignore_errors=True)


def replay_headless(game_binary, path):
    """Runs `vandrel --replay=path --headless`: its status and the one line it printed."""
    result = run_program([game_binary, f"--replay={path}", "--headless"], timeout=300)
    return result.returncode, result.stdout, result.stderr


def check_replay_as_recorded(game_binary, path):
    """The headless replay's line says "as recorded" with the digest in the recording's END
    block; returns that END block."""
    with open(path, "rb") as recording:
        end = end_of(recording.read())
    check(end is not None, f"{path} has no END block: the game was not finished")
    status, out, err = replay_headless(game_binary, path)
    match = REPLAY_LINE.search(out)
    check(status == 0 and match is not None and match.group(4) == "as recorded",
          f"the headless replay of {path}: status {status}, {out!r}, {err!r}")
    check(out.count("\n") == 1, f"the headless replay printed more than its line: {out!r}")
    check(int(match.group(1)) == end.frames and match.group(3) == end.digest,
          f"the headless replay says {match.group(1)} frames, digest {match.group(3)}; the recording {end}")
    return end


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--game", required=True)
    parser.add_argument("--repo", required=True)
    parser.add_argument("--out", required=True, help="the directory of the recordings and digests.txt")
    parser.add_argument("names", nargs="*", help="the games to play (default: all)")
    args = parser.parse_args()
    game_binary = os.path.abspath(args.game)
    os.makedirs(args.out, exist_ok=True)
    for name in args.names or GAMES:
        path = os.path.abspath(os.path.join(args.out, f"{name}.vrec"))
        try:
            record_game(name, game_binary, os.path.abspath(args.repo), path)
            end = check_replay_as_recorded(game_binary, path)
        except Failure as failure:
            print(f"{name}: {failure}", file=sys.stderr)
            return 1
        print(f"{name}: {end.frames} frames, {os.path.getsize(path)} bytes, digest {end.digest}")
    table = os.path.join(args.out, "digests.txt")
    lines = ["# The committed recordings, each replayed to its digest (tests/e2e/recorded_games.py makes them).\n",
             "# name digest frames\n"]
    for name in sorted(GAMES):
        path = os.path.join(args.out, f"{name}.vrec")
        if os.path.exists(path):
            with open(path, "rb") as recording:
                end = end_of(recording.read())
            lines.append(f"{name}.vrec {end.digest} {end.frames}\n")
    with open(table, "w", encoding="utf-8") as out:
        out.writelines(lines)
    return 0


if __name__ == "__main__":
    sys.exit(main())
