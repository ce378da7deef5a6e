#!/usr/bin/env python3
# End-to-end case of a gamepad: the real game under a private Xvfb with openbox (SDL passes a
# controller's presses only to a window that has the focus), with the virtual controller of
# virtual_gamepad.cpp preloaded into it and played through its FIFO. Plugged in while the game
# runs, it fells the trees on all four sides with the face buttons by their side, changes the
# mode with a shoulder (the keys still working alongside), is unplugged and plugged in again,
# walks with the d-pad and the left stick, leaves the minimised game asleep (SDL left to itself
# would poll it every millisecond), runs the reports with Start and closes their panel with
# Back, which shows the keys only when nothing else shows.
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (KEYS_BOX, PANEL, REPORT_LINE, REPORTS_BOX, TREE_RECORD, Context, Failure,  # noqa: E402
                         cases_in, cases_main, check, end_with_escape, generated_chunk, make_world, press_until,
                         sampled_share, wait_for, with_tiles)
from support.xvfb_game import process_cpu_seconds, start_openbox  # noqa: E402

# Trees planted on the four sides of the start cell (10, 10).
ABOVE, BELOW, LEFT, RIGHT = (10, 9), (10, 11), (9, 10), (11, 10)
TREES = (ABOVE, BELOW, LEFT, RIGHT)
# Each face button by its place, as SDL names them (an Xbox pad's labels), and the tree on
# its side. The bottom one is pressed later, in the modes.
FACE_BUTTONS = [("y", ABOVE), ("x", LEFT), ("b", RIGHT)]
# As window_e2e's minimised game: waking a few times a second is all it may do.
MAX_SLEEPING_SHARE = 0.01
SLEEP_SECONDS = 3.0


def felled_line(cell):
    return f"Collected Tree from Vec2i{{x = {cell[0]}, y = {cell[1]}}}\n"


class Gamepad:
    """The FIFO of the virtual controller inside the game: one command a line."""

    def __init__(self, path, game):
        self.game = game
        # The library opens its end as the game starts; until then there is no reader.
        def opened():
            try:
                return os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                check(game.running(), f"the game ended early: {game.stderr()}")
                return None

        self.fd = wait_for(opened, 10, "the virtual gamepad inside the game to listen")
        os.set_blocking(self.fd, True)

    def send(self, line):
        os.write(self.fd, (line + "\n").encode())

    def tap(self, button):
        """Held for a few frames, as a finger does; the game reads the controller once a frame."""
        self.send(f"button {button} 1")
        time.sleep(0.15)
        self.send(f"button {button} 0")
        time.sleep(0.1)

    def lean(self, axis, value, seconds):
        self.send(f"axis {axis} {value}")
        time.sleep(seconds)
        self.send(f"axis {axis} 0")

    def hold(self, button, seconds):
        self.send(f"button {button} 1")
        time.sleep(seconds)
        self.send(f"button {button} 0")

    def close(self):
        os.close(self.fd)


def tap_until(pad, button, condition, what, tries=5):
    """A press that comes before the game has opened the controller is lost, as for a player."""
    for _ in range(tries):
        pad.tap(button)
        try:
            return wait_for(condition, 3, what)
        except Failure:
            continue
    raise Failure(f"{what}: nothing after {tries} presses of {button}")


def status_band(game):
    """The status line's rows, which show the mode."""
    return game.screenshot().rows(25, 50)


def world_rows(game):
    return game.screenshot().below(60)


def shows(game, box):
    """Whether a panel covers the box (the keys' or the reports')."""
    return sampled_share(game.screenshot(), PANEL, box) > 0.5


def felled(game):
    """The trees the game has said it felled, in the order it said so."""
    printed = game.stdout()
    return sorted((cell for cell in TREES if felled_line(cell) in printed),
                  key=lambda cell: printed.index(felled_line(cell)))


def is_iconic(game):
    return "Iconic" in game.display.run("xprop", "-id", str(game.window), "WM_STATE", check_status=False).decode()


def check_asleep_minimised(game):
    """Minimised with the gamepad plugged in, the game costs next to nothing; then it is shown again."""
    game.display.run("xdotool", "windowminimize", "--sync", str(game.window))
    wait_for(lambda: is_iconic(game), 10, "the window to be minimised")
    time.sleep(0.5)  # the frame in progress ends and the game starts to wait
    before = process_cpu_seconds(game.process.pid)
    time.sleep(SLEEP_SECONDS)
    share = (process_cpu_seconds(game.process.pid) - before) / SLEEP_SECONDS
    check(share < MAX_SLEEPING_SHARE, f"minimised with a gamepad plugged in, the game used {share:.1%} of a core")

    def restored():
        game.display.run("xdotool", "windowactivate", str(game.window), check_status=False)
        time.sleep(0.3)
        return not is_iconic(game)

    wait_for(restored, 15, "the window to be shown again")


def case_gamepad_plays(ctx, preload):
    display = ctx.display()
    wm = start_openbox(display)
    pad = None
    try:
        chunk = with_tiles(generated_chunk(ctx, 0, 0), {cell: TREE_RECORD for cell in TREES})
        directory, _ = make_world(ctx, {(0, 0): chunk})
        fifo = os.path.join(directory, "gamepad.fifo")
        os.mkfifo(fifo)
        env = display.env()
        env.update(SDL_VIDEODRIVER="x11", LD_PRELOAD=preload, VANDREL_TEST_GAMEPAD=fifo)
        env.pop("WAYLAND_DISPLAY", None)
        game = ctx.start(directory, display, env=env)
        pad = Gamepad(fifo, game)
        game.wait_frames_running(timeout=30)
        display.run("xdotool", "windowactivate", "--sync", str(game.window), check_status=False)

        # Plugged in while the game runs.
        pad.send("attach")
        wait_for(lambda: "GAMEPAD: [0] Connected" in game.stdout(), 10, "the game to take the gamepad")
        # Each face button fells the tree on its own side, and no other.
        for button, cell in FACE_BUTTONS:
            before = felled(game)
            tap_until(pad, button, lambda: len(felled(game)) > len(before),
                      f"the face button {button} to fell the tree at {cell}")
            check(felled(game) == before + [cell], f"the face button {button} felled {felled(game)[len(before):]}, "
                                                   f"not the tree at {cell}")

        # The right shoulder: ATTACK, in which the bottom button fells nothing; 1 on the
        # keyboard: INTERACT again, and the same button fells the tree below.
        interact = status_band(game)
        tap_until(pad, "rightshoulder", lambda: status_band(game) != interact, "the right shoulder to change the mode")
        pad.tap("a")
        time.sleep(0.5)
        check(felled_line(BELOW) not in game.stdout(), "the bottom face button felled a tree in ATTACK mode")
        press_until(game, "1", lambda: status_band(game) == interact, "the key 1 to bring INTERACT back")
        tap_until(pad, "a", lambda: felled_line(BELOW) in game.stdout(), "the bottom face button to fell the tree below")

        # Unplugged and plugged in again, it walks: the d-pad right (the first step brings
        # in the chunks around the start), then the left stick left.
        pad.send("detach")
        wait_for(lambda: "GAMEPAD: [0] Disconnected" in game.stdout(), 10, "the game to let the gamepad go")
        pad.send("attach")
        wait_for(lambda: game.stdout().count("GAMEPAD: [0] Connected") == 2, 10, "the gamepad plugged in again")
        still = world_rows(game)
        pad.hold("dpright", 0.2)
        wait_for(lambda: game.chunk_is_whole(1, 0), 10, "the d-pad's first step to bring in chunk (1, 0)")
        wait_for(lambda: world_rows(game) != still, 10, "the view to move with the d-pad")
        moved = game.stable_screenshot(top=60).below(60)
        pad.lean("leftx", -32767, 0.2)
        wait_for(lambda: world_rows(game) != moved, 10, "the view to move with the left stick")
        check_asleep_minimised(game)

        # Start runs the reports. With their panel alone open, Back closes it and shows no keys;
        # with nothing open, Back shows the keys, and again hides them.
        tap_until(pad, "start", lambda: REPORT_LINE in game.stdout(), "Start to run the reports")
        wait_for(lambda: shows(game, REPORTS_BOX), 10, "the reports' panel after Start")
        check(not shows(game, KEYS_BOX), "the keys show beside the reports")
        pad.tap("back")
        wait_for(lambda: not shows(game, REPORTS_BOX), 5, "Back to close the reports' panel")
        check(not shows(game, KEYS_BOX), "Back with the reports' panel open showed the keys")
        pad.tap("back")
        wait_for(lambda: shows(game, KEYS_BOX), 5, "Back with nothing open to show the keys")
        pad.tap("back")
        wait_for(lambda: not shows(game, KEYS_BOX), 5, "Back to hide the keys again")
        check(game.running(), "Back ended the game")
        pad.send("detach")
        end_with_escape(game)
        check(game.stdout().count(REPORT_LINE) == 1, "Start ran the reports more than once")
        check(felled(game) == [ABOVE, LEFT, RIGHT, BELOW], f"the felled trees are {felled(game)}")
    finally:
        if pad is not None:
            pad.close()
        wm.terminate()
        wm.wait()


def run_with_gamepad(case, args):
    ctx = Context(os.path.abspath(args.game), os.path.abspath(args.repo))
    try:
        case(ctx, os.path.abspath(args.preload))
    finally:
        ctx.close()


CASES = cases_in(globals())

if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(cases_main(CASES, run_with_gamepad,
                        {"--game": "the vandrel executable", "--repo": "the source tree, for assets/",
                         "--preload": "the virtual gamepad library (vandrel-virtual-gamepad)"}))
