#!/usr/bin/env python3
# The screenshot that the AppStream metainfo shows: the real game in a 1280 x 720 window
# under a private Xvfb, in a fresh world, after a fixed walk, saved as a PNG once the
# picture is still. The package build makes it beside the .deb, to be published with the
# release at the address the metainfo names.
#
#   tools/make_screenshot.py --game build/vandrel --out screenshot.png
import argparse
import os
import shutil
import sys
import time

from support.checks import Failure, run_case
from support.xvfb_game import Display, Game, make_game_dir

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Held keys and for how long, in seconds: south through the lake at the start to its shore
# by a forest.
WALK = (("s", 0.5), ("a", 0.2), ("s", 0.3))


def make_screenshot(args):
    display = Display(1280, 720)
    directory = make_game_dir(ROOT)
    game = None
    try:
        game = Game(args.game, directory, display)
        game.wait_frames_running()
        for key, seconds in args.walk:
            game.hold_key(key, seconds)
        time.sleep(0.5)
        image = game.stable_screenshot()
        if (image.width, image.height) != (1280, 720):
            raise Failure(f"the window is {image.width} x {image.height}, not 1280 x 720")
        image.save_png(args.out)
        game.quit_with_escape()
    finally:
        if game is not None:
            game.kill()
        display.close()
        shutil.rmtree(directory, ignore_errors=True)


def parse_walk(text):
    steps = []
    for part in text.split(",") if text else []:
        key, seconds = part.split(":")
        steps.append((key, float(seconds)))
    return tuple(steps)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--walk", type=parse_walk, default=WALK, help="KEY:SECONDS,... held in turn")
    args = parser.parse_args()
    args.game, args.out = os.path.abspath(args.game), os.path.abspath(args.out)
    return run_case(make_screenshot, args)


if __name__ == "__main__":
    sys.exit(main())
