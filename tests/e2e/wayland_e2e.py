#!/usr/bin/env python3
# End-to-end cases of the game on a Wayland desktop, through SDL's Wayland driver, as SDL
# picks it where only a Wayland display exists: weston on its X11 backend inside a private
# Xvfb (headless weston offers no seat, without which SDL 2.26 crashes in SDL_Init), which
# turns xdotool's keys and clicks into Wayland input and draws what it composites into its X
# window, where xwd reads it. The window has libdecor's title bar with the title and a close
# button that ends the game, its app id is the menu entry's id (from the client's own
# protocol trace, WAYLAND_DEBUG), no pixel of it lets the desktop show through, and keys walk.
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (CHUNK_FILE_BYTES, Display, Failure, Game, cases_in, cases_main, check,  # noqa: E402
                         describe_exit, die_with_parent, make_game_dir, menu_entry, wait_for)
from support.chunk_file import is_whole_chunk_file  # noqa: E402

SCREEN = (1600, 900)  # weston's output, in its X window at the top left of the X screen
WINDOW = (1280, 720)
# A point of the X screen beside weston's X window. weston follows the X pointer by the
# steps it takes inside its window, from where the pointer entered it, so a pointer that
# should land somewhere enters the window afresh from here.
OUTSIDE = (SCREEN[0] + 50, SCREEN[1] + 50)
# The desktop behind the window, a colour the game never draws: a pixel of the window that
# lets it through shows it.
BACKGROUND = (255, 0, 255)
# How near to BACKGROUND a pixel may come before it counts as seen through the window.
SEE_THROUGH_DISTANCE = 60
# libdecor's title bar (its cairo plugin): a dark band as wide as the window, right above it,
# with the title in light letters and the close button at its right end. Near black while the
# window is active, dark grey (48, 48, 48) while it is not, as it is at first on a busy machine.
TITLE_BAR_MAX_CHANNEL = 64
# How high the bar may be, in pixels. A taller band of one dark colour is no bar: the game's
# own black, before its first frame, is as wide as the window too.
TITLE_BAR_HEIGHTS = range(16, 49)
CLOSE_BUTTON_FROM_RIGHT = 16
# The title bar's right end that holds its buttons, and how far a letter's pixel stands out
# from the bar (white or grey letters on a black or dark grey bar).
TITLE_BUTTONS = 120
TITLE_CONTRAST = 80

WESTON_INI = f"""[core]
idle-time=0

[shell]
background-color=0xff{BACKGROUND[0]:02x}{BACKGROUND[1]:02x}{BACKGROUND[2]:02x}
panel-position=none
locking=false
animation=none
startup-animation=none
"""


class Weston:
    """weston's desktop shell in a private Xvfb, and the game on it in a fresh directory."""

    def __init__(self, game_binary, repo):
        self.game_binary = game_binary
        self.display = Display(OUTSIDE[0] + 50, OUTSIDE[1] + 50)
        self.runtime_dir = tempfile.mkdtemp(prefix="vandrel-weston-")  # 0700, as Wayland wants it
        self.directory = make_game_dir(repo)
        self.weston = None
        self.game = None
        config = os.path.join(self.runtime_dir, "weston.ini")
        with open(config, "w") as ini:
            ini.write(WESTON_INI)
        env = self.display.env()
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        self.log = os.path.join(self.runtime_dir, "weston.log")
        self.weston = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--socket=vandrel", f"--width={SCREEN[0]}",
             f"--height={SCREEN[1]}", "--use-pixman", f"--config={config}", f"--log={self.log}"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        # Up once its shell has painted the desktop.
        wait_for(lambda: self.screenshot().at(2, SCREEN[1] - 3) == BACKGROUND or self.weston.poll() is not None, 30,
                 "weston's desktop")
        check(self.weston.poll() is None, f"weston ended with status {self.weston.returncode}: {self.weston_log()}")
        self.focus()

    def focus(self):
        """Keys reach weston, and through it the focused Wayland window, while its X window has
        the X focus; without it the game's window is inactive (its title greyed)."""
        found = self.display.run("xdotool", "search", "--class", "weston").split()
        check(found, "weston's X window is not there")
        self.display.run("xdotool", "windowfocus", found[0].decode())

    def point_at(self, x, y):
        """The pointer to (x, y) of weston's output, entering its window from outside."""
        self.display.run("xdotool", "mousemove", str(OUTSIDE[0]), str(OUTSIDE[1]))
        self.display.run("xdotool", "mousemove", str(x), str(y))

    def weston_log(self):
        return open(self.log, errors="replace").read()[-2000:] if os.path.exists(self.log) else ""

    def start_game(self):
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "SDL_VIDEODRIVER", "SDL_VIDEO_EGL_ALLOW_TRANSPARENCY")}
        env.update(XDG_RUNTIME_DIR=self.runtime_dir, WAYLAND_DISPLAY="vandrel", WAYLAND_DEBUG="client")
        self.game = Game(self.game_binary, self.directory, self.display, env=env)
        wait_for(lambda: is_whole_chunk_file(self.game.chunk_path(0, 0)) or not self.game.running(), 15,
                 f"0_0.chunk with {CHUNK_FILE_BYTES} bytes")
        if not self.game.running():
            raise Failure(f"the game ended early: {describe_exit(self.game.process.returncode)}")
        check("video driver: wayland" in self.game.stdout(), f"SDL did not take its Wayland driver: "
                                                             f"{self.game.stdout()[-1000:]}")
        return wait_for(self.find_window, 15, "the game's window on weston's desktop")

    def screenshot(self):
        return self.display.screenshot()

    def find_window(self):
        """(left, top of the title bar, top of the content) of the game's window, once its
        frame is on screen; None until then. weston places a window wholly on the screen, so
        a quarter of the way across, left of the title, a column crosses the title bar: the
        first band there as wide as the window, of one dark colour and no higher than a bar."""
        image = self.screenshot()
        column = SCREEN[0] // 4
        for y in range(SCREEN[1]):
            colour = image.at(column, y)
            if max(colour) >= TITLE_BAR_MAX_CHANNEL:
                continue
            left = right = column
            while left > 0 and image.at(left - 1, y) == colour:
                left -= 1
            while right + 1 < image.width and image.at(right + 1, y) == colour:
                right += 1
            if right - left + 1 != WINDOW[0]:
                continue
            top = y
            while top < image.height and image.at(left, top) == colour:
                top += 1
            # The game's black content with no bar drawn above it yet: look again later.
            return (left, y, top) if top - y in TITLE_BAR_HEIGHTS else None
        return None

    def close(self):
        if self.game is not None:
            self.game.kill()
        if self.weston is not None and self.weston.poll() is None:
            self.weston.terminate()
            self.weston.wait()
        self.display.close()
        shutil.rmtree(self.runtime_dir, ignore_errors=True)
        shutil.rmtree(self.directory, ignore_errors=True)


def run_on_weston(case, args):
    weston = Weston(os.path.abspath(args.game), os.path.abspath(args.repo))
    try:
        case(weston)
    except Failure as failure:
        # The game's own output follows the failure, as for every case.
        raise Failure(f"{failure}\n--- weston's log:\n{weston.weston_log()}") from None
    finally:
        weston.close()


def case_decorated_opaque_window(weston):
    left, title_top, top = weston.start_game()
    game = weston.game

    # The app id the game gave its window is the menu entry's id.
    app_id, _ = menu_entry(os.path.dirname(weston.game_binary))
    given = re.findall(r'xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)', game.stderr())
    check(given and set(given) == {app_id}, f"the window's app id is {given}, not the menu entry's {app_id!r}")

    # A title bar with the title on it, right above the content, and the content opaque.
    # libdecor may draw the bar before its title, and greys both while the window is inactive
    # (weston's X window lost the X focus on a busy machine), so the title is waited for, with
    # the focus given again, and found by its contrast with the bar left of the buttons.
    shown = {}

    def title_shown():
        weston.focus()
        image = shown["image"] = weston.screenshot()
        bar = image.at(left + 2, title_top + 2)
        shown["letters"] = sum(1 for y in range(title_top, top)
                               for x in range(left, left + WINDOW[0] - TITLE_BUTTONS)
                               if max(abs(a - b) for a, b in zip(image.at(x, y), bar)) > TITLE_CONTRAST)
        return shown["letters"] > 50

    try:
        wait_for(title_shown, 10, "the title on the title bar")
    except Failure:
        raise Failure(f"the title bar shows no title ({shown['letters']} pixels that stand out)") from None
    image = shown["image"]
    see_through = []
    for y in range(top, top + WINDOW[1]):
        row = image.pixels[(y * image.width + left) * 3:(y * image.width + left + WINDOW[0]) * 3]
        see_through += [(left + x, y) for x, pixel in enumerate(zip(row[0::3], row[1::3], row[2::3]))
                        if sum(abs(a - b) for a, b in zip(pixel, BACKGROUND)) < SEE_THROUGH_DISTANCE]
    check(not see_through, f"{len(see_through)} pixels of the window show the desktop behind it, the first at "
                           f"{see_through[:3]} (the window's content starts at ({left}, {top}))")

    # Its close button ends the game, with its normal status. libdecor takes a click only
    # once the pointer has entered the button, which weston and the game may take a while to
    # pass on when the machine is busy, so a click that was lost is made again.
    button = (left + WINDOW[0] - CLOSE_BUTTON_FROM_RIGHT, (title_top + top) // 2)
    for _ in range(5):
        weston.point_at(*button)
        time.sleep(0.3)
        weston.display.run("xdotool", "click", "1")
        try:
            status = game.process.wait(timeout=3)
            break
        except subprocess.TimeoutExpired:
            continue
    else:
        raise Failure("five clicks on the close button, 3 s apart, did not end the game")
    check(status == 0, f"the close button ended the game with {describe_exit(status)}")


def case_keys(weston):
    # One step right from the start makes the 3 x 3 chunks around the player resident, each
    # written as it is made; Escape ends the game.
    weston.start_game()
    game = weston.game
    game.key("d")
    wait_for(lambda: all(game.chunk_is_whole(x, y) for x in (-1, 0, 1) for y in (-1, 0, 1)), 10,
             "the chunks around the player after a step to the right")
    status = game.quit_with_escape()
    check(status == 0, f"Escape ended the game with {describe_exit(status)}")


CASES = cases_in(globals())

if __name__ == "__main__":
    sys.exit(cases_main(CASES, run_on_weston,
                        {"--game": "the vandrel executable", "--repo": "the source tree, for assets/"}))
