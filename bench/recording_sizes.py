#!/usr/bin/env python3
# What the recordings of played games weigh: the real game under Xvfb with openbox, driven
# with xdotool, played in a world that an earlier game of the same kind walked first (so
# that the game reads the chunk files it finds, as a player's game does), then the flight
# recording of the measured game: its frames, chunk files carried (as generated, or whole),
# steps, fellings, reports, bytes and bytes a frame. The kinds run side by side, each on a
# display of its own.
#
#   bench/recording_sizes.py --game build/vandrel [--seconds 600] [--warm-up 60] [walking fellings reports]
import argparse
import os
import random
import shutil
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from support.recording import blocks, end_of  # noqa: E402
from support.world_layout import LAST_GAME_FILE, WORLD_DIR  # noqa: E402
from support.xvfb_game import Display, Game, make_game_dir, start_openbox  # noqa: E402

WALK_KEYS = ["d", "s", "a", "w"]


def hold(game, key, seconds):
    game.display.run("xdotool", "keydown", key)
    time.sleep(seconds)
    game.display.run("xdotool", "keyup", key)


def play_walking(game, seconds, rng):
    """Walking all along, a new direction every second."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        hold(game, rng.choice(WALK_KEYS), 1.0)


def play_fellings(game, seconds, rng):
    """Half a second's walk, then the four arrows in INTERACT mode: each fells a tree beside
    the player, if there is one."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        hold(game, rng.choice(WALK_KEYS), 0.5)
        for arrow in ("Up", "Down", "Left", "Right"):
            game.key(arrow)
            time.sleep(0.05)


def play_reports(game, seconds, rng):
    """A game: three seconds' walk in every ten, an arrow every seven seconds, the reports
    (Space; their panel stays open) every minute."""
    start = time.monotonic()
    end = start + seconds
    next_arrow, next_report = start + 7, start + 20
    while time.monotonic() < end:
        now = time.monotonic()
        if (now - start) % 10 < 3:
            hold(game, rng.choice(WALK_KEYS), 1.0)
        else:
            time.sleep(0.2)
        if now >= next_arrow:
            game.key(rng.choice(("Up", "Down", "Left", "Right")))
            next_arrow += 7
        if now >= next_report:
            game.key("space")
            next_report += 60


KINDS = {"walking": play_walking, "fellings": play_fellings, "reports": play_reports}


def measure(game_binary, kind, seconds, warm_up, results):
    display = Display(1280, 720)
    wm = start_openbox(display)
    directory = make_game_dir(ROOT)
    rng = random.Random(kind)
    try:
        for length in (warm_up, seconds):
            game = Game(game_binary, directory, display)
            try:
                game.wait_frames_running(timeout=30)
                time.sleep(0.5)
                KINDS[kind](game, length, rng)
                if game.quit_with_escape() != 0:
                    raise RuntimeError(f"{kind}: the game failed: {game.stderr()}")
            finally:
                game.kill()
        data = open(os.path.join(directory, WORLD_DIR, LAST_GAME_FILE), "rb").read()
        found = blocks(data)
        carried = [payload for name, payload in found if name == "CHUNK_FILE"]
        whole = sum(1 for payload in carried if len(payload) > 1000)
        end = end_of(data)
        stdout = open(game.stdout_path, errors="replace").read()
        results[kind] = (f"{kind}: {end.frames} frames, {len(carried)} chunk files read ({whole} carried whole), "
                         f"{stdout.count('Collected Tree')} fellings, {stdout.count('Searching for deserts')} "
                         f"reports, {len(data)} bytes, {len(data) / end.frames:.2f} bytes a frame, "
                         f"{len(data) / end.frames * 36000 / 1000:.1f} KB for ten minutes")
    finally:
        if wm.poll() is None:
            wm.terminate()
            wm.wait()
        display.close()
        shutil.rmtree(directory, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--game", required=True)
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--warm-up", type=float, default=60)
    parser.add_argument("kinds", nargs="*", default=list(KINDS))
    args = parser.parse_args()
    results = {}
    threads = [threading.Thread(target=measure, args=(os.path.abspath(args.game), kind, args.seconds, args.warm_up,
                                                        results)) for kind in args.kinds]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for kind in args.kinds:
        print(results.get(kind, f"{kind}: failed"))
    return 0 if len(results) == len(args.kinds) else 1


if __name__ == "__main__":
    sys.exit(main())
