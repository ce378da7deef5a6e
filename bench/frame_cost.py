#!/usr/bin/env python3
# What a frame costs the game's main thread, beside the smallest SDL2 program that draws
# the same 9216 sprites (vandrel-sdl-peer), both at 60 frames a second in a 1280 x 720
# window under one Xvfb: runs them in turn, A B A B ..., and prints each run's main-thread
# CPU in milliseconds a second, the ratio of each pair and the medians. Then the whole
# game's CPU while its window is minimised (openbox manages the screen for that).
#
#   bench/frame_cost.py --game build/vandrel --peer build/vandrel-sdl-peer [--runs 5] [--seconds 5]
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from support.checks import wait_for  # noqa: E402
from support.chunk_file import CHUNKS_DIR  # noqa: E402
from support.xvfb_game import (Display, Game, die_with_parent, make_game_dir, process_cpu_seconds,  # noqa: E402
                               start_openbox)


def thread_cpu_seconds(pid, tid):
    """CPU time of one thread: nanoseconds on a CPU from schedstat, else ticks from stat."""
    try:
        return int(open(f"/proc/{pid}/task/{tid}/schedstat").read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        fields = open(f"/proc/{pid}/task/{tid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(pid, warmup, seconds):
    """(main thread, whole process) CPU in milliseconds per second of wall time."""
    time.sleep(warmup)
    main0, all0, t0 = thread_cpu_seconds(pid, pid), process_cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    main1, all1, t1 = thread_cpu_seconds(pid, pid), process_cpu_seconds(pid), time.monotonic()
    return 1000 * (main1 - main0) / (t1 - t0), 1000 * (all1 - all0) / (t1 - t0)


def start_game(args, display):
    directory = make_game_dir(ROOT)
    game = Game(args.game, directory, display)
    game.wait_frames_running()
    # One step right: from then on the 3 x 3 chunks around the player are resident and
    # drawn, 9216 sprites a frame.
    game.key("d")
    chunks = os.path.join(directory, CHUNKS_DIR)
    wait_for(lambda: len(os.listdir(chunks)) >= 9, 10, "the nine chunks around the player")
    return game, directory


def stop_game(game, directory):
    try:
        game.quit_with_escape()
    finally:
        game.kill()
        shutil.rmtree(directory, ignore_errors=True)


def run_game(args, display):
    game, directory = start_game(args, display)
    try:
        return measure(game.process.pid, args.warmup, args.seconds)
    finally:
        stop_game(game, directory)


def run_peer(args, display):
    peer = subprocess.Popen([args.peer, os.path.join(ROOT, "assets", "tiles.png")], env=dict(display.env(),
                            SDL_VIDEODRIVER="x11"), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=die_with_parent)
    try:
        wait_for(lambda: display.run("xdotool", "search", "--name", "SDL peer", check_status=False).strip(), 10,
                 "the peer's window")
        return measure(peer.pid, args.warmup, args.seconds)
    finally:
        peer.terminate()
        peer.communicate(timeout=10)


def minimised_share(args):
    display = Display(1280, 720)
    try:
        wm = start_openbox(display)
        try:
            game, directory = start_game(args, display)
            try:
                visible = measure(game.process.pid, args.warmup, args.seconds)[1]
                display.run("xdotool", "windowminimize", "--sync", str(game.window))
                hidden = measure(game.process.pid, args.warmup, args.seconds)[1]
                display.run("xdotool", "windowactivate", "--sync", str(game.window), check_status=False)
                return visible, hidden
            finally:
                stop_game(game, directory)
        finally:
            wm.terminate()
            wm.wait()
    finally:
        display.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    parser.add_argument("--peer", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=5.0, help="measured seconds of each run")
    parser.add_argument("--warmup", type=float, default=1.0, help="seconds before each measurement")
    args = parser.parse_args()
    args.game, args.peer = os.path.abspath(args.game), os.path.abspath(args.peer)

    display = Display(1280, 720)
    rows = []
    try:
        print("run  game main  peer main  ratio  | game process  peer process   (CPU ms per second)")
        for run in range(args.runs):
            game_main, game_all = run_game(args, display)
            peer_main, peer_all = run_peer(args, display)
            rows.append((game_main, peer_main, game_main / peer_main, game_all, peer_all))
            print(f"{run + 1:3}  {game_main:9.1f}  {peer_main:9.1f}  {game_main / peer_main:5.2f}  | "
                  f"{game_all:12.1f}  {peer_all:12.1f}", flush=True)
    finally:
        display.close()
    medians = [statistics.median(column) for column in zip(*rows)]
    print(f"median {medians[0]:7.1f}  {medians[1]:9.1f}  {medians[2]:5.2f}  | {medians[3]:12.1f}  {medians[4]:12.1f}")

    visible, hidden = minimised_share(args)
    print(f"whole game, window shown: {visible:.1f} ms/s ({visible / 10:.2f}% of a core); "
          f"minimised: {hidden:.2f} ms/s ({hidden / 10:.3f}% of a core)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
