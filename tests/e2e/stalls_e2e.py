#!/usr/bin/env python3
# End-to-end cases of a game whose outputs or disk stop answering: the real game under a
# private Xvfb with standard output a pipe that nobody reads, and with its world on a FUSE disk
# of the tests' own (fault_fs.py) whose operations hang or fail when told to. Frames must go
# on, the end of the game must say what it waits for and end at a second request, and no
# change may be lost without a word. The FUSE cases need root and Debian's python3-fusepy, and
# fail with the reason where they cannot be set up.
import functools
import os
import re
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (FELLED_LINE, REPORT_LINE, STATUS_RED, WINDOW_TITLE, Failure, cases_in, check, count_colour,  # noqa: E402
                         describe_exit, game_case_main, press_until, read_bytes, step_east, tree_world, wait_for,
                         wait_taking_keys)
from fault_fs import FaultFs  # noqa: E402
from world_guard_e2e import FrameTimes  # noqa: E402

WORLD = os.path.join("data", "worlds", "test_world")
START_CHUNK = os.path.join(WORLD, "chunks", "0_0.chunk")
NOT_PRINTED = re.compile(r"Standard output was not read fast enough: (\d+) lines? could not be printed")
WAITING_LINE = "Waiting for the disk to take 1 change... close again to quit without them"
# The band of the window where the end of the game says what it waits for, and the one below
# the unsaved-changes warning where the window says that standard output is not read.
WAITING_BAND = (0, 95, 1000, 125)
OUTPUT_WARNING_BAND = (0, 72, 1000, 98)
UNSAVED_WARNING_BAND = (0, 48, 1000, 72)
# Frames the X server must record before and after a felling on a disk that does not answer.
FRAMES_EACH_WAY = 30


def show_failure(game):
    return f"\nstderr:\n{game.stderr()}\nstdout (last lines):\n" + "\n".join(game.stdout().splitlines()[-10:])


def watch_frames(game):
    """The X server's record of the game's frames, from now on (FrameTimes)."""
    frames = FrameTimes(game.display.name, game.window)
    frames.start()
    return frames


def stop_watching(frames):
    """Stops the record if stop() did not, before its display goes away with a failed case."""
    if frames.running:
        frames.running = False
        frames.thread.join()
        frames.x11.XCloseDisplay(frames.display)


def red_in(game, band):
    return count_colour(game.screenshot(), STATUS_RED, *band)


def end_game(game, how):
    if how == "escape":
        game.key("Escape")
    elif how == "close_button":
        game.close_with_button()
    else:
        os.kill(game.process.pid, signal.SIGTERM)


def kernel_waits(game):
    """Where in the kernel each of the game's threads waits now ({thread id: wchan})."""
    waits = {}
    task = f"/proc/{game.process.pid}/task"
    for tid in os.listdir(task):
        try:
            with open(f"{task}/{tid}/wchan", encoding="ascii") as wchan:
                waits[int(tid)] = wchan.read().strip()
        except OSError:
            pass
    return waits


def main_thread_ended(game):
    """Whether the game's main thread has ended (others may still wait in the kernel)."""
    try:
        with open(f"/proc/{game.process.pid}/task/{game.process.pid}/stat", encoding="ascii") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


# Where a thread waits for a pipe's reader (named so by this kernel, pipe_write by older
# ones), and for a FUSE disk's answer.
PIPE_WAIT = ("anon_pipe_write", "pipe_write")
FUSE_WAIT = ("request_wait_answer",)


def frames_go_on(game, frames, count, waits_for, what):
    """Waits for `count` more frames on screen while the fault lasts, and looks at the main
    thread meanwhile: it must never wait in one of `waits_for`. A fault that lasts for good
    holds a frame that waits for it for good, so frames that go on show that none waits, on a
    machine however busy."""
    seen = len(frames.times)

    def more_frames():
        main = kernel_waits(game).get(game.process.pid, "")
        check(main not in waits_for, f"the game's main thread waits in {main}: {what}" + show_failure(game))
        return len(frames.times) >= seen + count

    wait_for(more_frames, 20, f"{count} more frames: {what}")


# ---- standard output that nobody reads ----

def unread_output_case(ctx, how):
    # The game's standard output is a pipe that is read only until the game takes keys; more
    # presses of Space (52 KB each) fill it. The window goes on walking and felling, says
    # that standard output is not read, and the game ends at once with status 0, the felling
    # on the disk and a line on standard error with how much was not printed.
    directory, chunks, _with_tree, felled = tree_world(ctx)
    start_chunk = os.path.join(chunks, "0_0.chunk")
    reader, writer = os.pipe()
    game = ctx.start(directory, ctx.display(), stdout_fd=writer)
    os.close(writer)
    try:
        game.wait_window()
        taken = b""
        for _ in range(5):
            game.key("space")
            deadline = time.monotonic() + 3
            while REPORT_LINE.encode() not in taken and time.monotonic() < deadline:
                if select.select([reader], [], [], 0.1)[0]:
                    taken += os.read(reader, 65536)
            if REPORT_LINE.encode() in taken:
                break
        check(REPORT_LINE.encode() in taken, "the game printed no reports for Space" + show_failure(game))
        # From here on the pipe is never read.
        # Two presses in one frame count once: Space again until the pipe is full (52 KB each).
        press_until(game, "space", lambda: set(PIPE_WAIT) & set(kernel_waits(game).values()),
                    "a thread of the game's to wait for standard output's full pipe", tries=6, seconds_each=2)
        frames = watch_frames(game)
        try:
            frames_go_on(game, frames, FRAMES_EACH_WAY, PIPE_WAIT, "standing with standard output full")
            game.key("Up")
            wait_for(lambda: read_bytes(start_chunk) == felled or not game.running(), 10,
                     "the felling to be saved with standard output full")
            step_east(game)
            check(game.running(), "the game ended while standard output was full" + show_failure(game))
            wait_for(lambda: red_in(game, OUTPUT_WARNING_BAND) > 100, 10,
                     "the window to say that standard output is not read")
            frames_go_on(game, frames, FRAMES_EACH_WAY, PIPE_WAIT, "after a felling and a walk")
            worst, count = frames.stop()
        finally:
            stop_watching(frames)
        print(f"standard output full: worst frame gap {worst} ms over {count} frames")
        # The first Escape closes the reports' panel; the one that ends the game is timed.
        for _ in range(3 if how == "escape" else 1):
            started = time.monotonic()
            end_game(game, how)
            try:
                status = game.process.wait(timeout=5)
                break
            except subprocess.TimeoutExpired:
                continue
        status = game.wait_exit(timeout=1)
        took = time.monotonic() - started
        print(f"ended {took:.2f} s after the request")
        check(status == 0, f"the game ended with {describe_exit(status)}" + show_failure(game))
        check(took < 3, f"the game took {took:.1f} s to end with standard output unread")
        match = NOT_PRINTED.search(game.stderr())
        check(match is not None and int(match.group(1)) > 0,
              "standard error does not say how many lines were not printed" + show_failure(game))
        check(game.stderr().count("could not be printed") == 1, "the lines not printed were said more than once")
    finally:
        os.close(reader)
    check(read_bytes(start_chunk) == felled, "0_0.chunk lost the felling")


def case_unread_output_escape(ctx):
    unread_output_case(ctx, "escape")


def case_unread_output_sigterm(ctx):
    unread_output_case(ctx, "sigterm")


# ---- a disk that hangs or fails ----

class FuseWorld:
    """tree_world with its world directory on a FaultFs."""

    def __init__(self, ctx):
        self.directory, _chunks, self.with_tree, self.felled = tree_world(ctx)
        world = os.path.join(self.directory, WORLD)
        self.backing = world + ".backing"
        os.rename(world, self.backing)
        os.makedirs(world)
        self.fs = FaultFs(self.backing, world, Failure)
        self.start_chunk = os.path.join(self.backing, "chunks", "0_0.chunk")

    def leftovers(self):
        return [name for name in os.listdir(os.path.join(self.backing, "chunks")) if name.startswith(".")]

    def close(self):
        self.fs.close()


def with_fuse_world(case):
    @functools.wraps(case)
    def run(ctx, *args, **kwargs):
        world = FuseWorld(ctx)
        try:
            case(ctx, world, *args, **kwargs)
        finally:
            # A game's thread waiting in the kernel for the disk ends only once it answers.
            world.fs.set()
            for game in ctx.games:
                game.kill()
            world.close()
    return run


def start_without_panel(ctx, world):
    """The game on the FUSE world, its first frame on screen: no reports' panel is open, so
    the first Escape ends the game. The felling (pressed until it is printed) shows that it
    takes keys."""
    game = ctx.start(world.directory, ctx.display())
    game.wait_frames_running()
    return game


def fell_watching_frames(game, world):
    """Fells the tree above the start with the frames watched, while the disk does what its
    rules say: no frame may wait for it."""
    frames = watch_frames(game)
    try:
        frames_go_on(game, frames, FRAMES_EACH_WAY, FUSE_WAIT, "standing on a disk that does not answer")
        press_until(game, "Up", lambda: FELLED_LINE in game.stdout(), "the tree at (10, 9) to be felled")
        wait_for(lambda: world.fs.caught(), 10, "the felling's write to reach the disk that does not answer")
        frames_go_on(game, frames, FRAMES_EACH_WAY, FUSE_WAIT, "after a felling on a disk that does not answer")
        worst, count = frames.stop()
    finally:
        stop_watching(frames)
    print(f"disk rules {world.fs.caught()[:3]}: worst frame gap {worst} ms over {count} frames")


HUNG_DISKS = [
    # name, rules, how the game is ended twice, what the second start finds in 0_0.chunk
    ("everything_hangs", ["* hang"], "escape", "with_tree"),
    ("syncs_hang", ["fsync hang", "fsyncdir hang"], "sigterm", "felled"),
    ("syncs_hang_close_button", ["fsync hang", "fsyncdir hang"], "close_button", "felled"),
]


@with_fuse_world
def hung_disk_case(ctx, world, row):
    # The disk stops answering once the game plays: standing and felling go on, the end of the
    # game says what it waits for and a second request ends it with status 1, naming the chunk.
    # Once the disk answers again the next start has whatever had reached it.
    _name, rules, how, expected = row
    game = start_without_panel(ctx, world)
    world.fs.set(*rules)
    fell_watching_frames(game, world)
    if expected == "with_tree":
        # Not even its temporary is written: the change is only in memory, and the window says so.
        wait_for(lambda: red_in(game, UNSAVED_WARNING_BAND) > 200, 10, "the red NOT SAVED warning")
    end_game(game, how)
    wait_for(lambda: WAITING_LINE in game.stderr() or not game.running(), 10,
             "the game to say what it waits for" + show_failure(game))
    check(game.running(), "the game ended without the disk" + show_failure(game))
    wait_for(lambda: red_in(game, WAITING_BAND) > 200, 10, "the window to say what the game waits for")
    end_game(game, how)
    named = "is not on the disk yet" if expected == "felled" else "could not be saved: the changes in it are lost"
    wait_for(lambda: f"Chunk file {START_CHUNK} {named}" in game.stderr(), 10,
             "the game to name the chunk it leaves behind" + show_failure(game))
    # A thread of the game's waits inside the kernel for the disk's answer, which no signal
    # ends: the window is gone already, the process ends once the disk answers.
    wait_for(lambda: not game.display.run("xdotool", "search", "--name", WINDOW_TITLE, check_status=False).split(),
             10, "the game's window to close")
    wait_for(lambda: main_thread_ended(game), 10, "the game's main thread to end")
    world.fs.set()
    status = game.wait_exit(timeout=10)
    check(status == 1, f"the second request ended the game with {describe_exit(status)}" + show_failure(game))

    again = ctx.start(world.directory, ctx.display())
    wait_taking_keys(again)
    status = again.quit_with_escape()
    check(status == 0, f"the next start ended with {describe_exit(status)}" + show_failure(again))
    check(read_bytes(world.start_chunk) == getattr(world, expected),
          f"0_0.chunk is not {expected} after the disk answered again")
    check(not world.leftovers(), f"temporaries left after the next start: {world.leftovers()}")


@with_fuse_world
def case_failing_syncs_said_once(ctx, world):
    # The chunk's sync fails for several of its retries: one line says so, and one more once
    # the file is on the disk after all; the red warning shows meanwhile.
    game = start_without_panel(ctx, world)
    world.fs.set("fsync fail EIO /chunks/")
    press_until(game, "Up", lambda: FELLED_LINE in game.stdout(), "the tree at (10, 9) to be felled")
    wait_for(lambda: red_in(game, UNSAVED_WARNING_BAND) > 200, 10, "the red NOT SAVED warning")
    wait_for(lambda: len(world.fs.caught()) >= 5, 20, "five failed syncs (four retries)")
    world.fs.set()
    wait_for(lambda: "Saved chunk file" in game.stderr(), 10, "the line that the chunk is saved after all")
    said = game.stderr().count(f"Could not save chunk file {START_CHUNK}")
    check(said == 1, f"the failing sync was said {said} times" + show_failure(game))
    status = game.quit_with_escape()
    check(status == 0, f"the game ended with {describe_exit(status)}" + show_failure(game))
    check(read_bytes(world.start_chunk) == world.felled, "0_0.chunk does not hold the felling")


@with_fuse_world
def final_flush_case(ctx, world, error):
    # The felling's sync is still in flight when Escape comes, and then fails: the end of the
    # game tries once more, which fails too, and says so with status 1.
    game = start_without_panel(ctx, world)
    world.fs.set("fsync hang /chunks/")
    press_until(game, "Up", lambda: FELLED_LINE in game.stdout(), "the tree at (10, 9) to be felled")
    wait_for(lambda: world.fs.caught(), 10, "the felling's sync to reach the disk")
    game.key("Escape")
    wait_for(lambda: WAITING_LINE in game.stderr() or not game.running(), 10, "the game to wait for the disk")
    world.fs.set(f"fsync fail {error} /chunks/")
    status = game.wait_exit(timeout=20)
    check(status == 1, f"a failed final flush ended the game with {describe_exit(status)}" + show_failure(game))
    reason = os.strerror(getattr(__import__("errno"), error))
    check(f"Could not save chunk file {START_CHUNK}: {reason}" in game.stderr(), "the failure is not said" +
          show_failure(game))
    check(f"Chunk file {START_CHUNK} could not be saved: the changes in it are lost" in game.stderr(),
          "the lost chunk is not named" + show_failure(game))


CASES = cases_in(globals())
CASES.update({f"hung_disk_{row[0]}": functools.partial(hung_disk_case, row=row) for row in HUNG_DISKS})
CASES.update({f"final_flush_{error}": functools.partial(final_flush_case, error=error) for error in ("ENOSPC", "EIO")})

if __name__ == "__main__":
    sys.exit(game_case_main(CASES))
