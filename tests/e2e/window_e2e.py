#!/usr/bin/env python3
# End-to-end cases of the game's window on a desktop: a private Xvfb with openbox, a small
# window manager (on a bare X server nothing resizes a fullscreen window or minimises one).
# F11 and Alt+Enter make the X window the screen's size with the player at its centre, and
# back; F11 before any step fills the screen with the world wherever it has ground; a
# minimised or hidden window sleeps (its CPU time from /proc, a check that it waits rather
# than a measure of speed) and wakes again; the window's icons are in _NET_WM_ICON; its
# class is the menu entry's id.
import ctypes
import os
import re
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (PLAYER_TINT, Display, Failure, Game, cases_in, cases_main, check, close,  # noqa: E402
                         describe_exit, end_with_escape, make_game_dir, menu_entry, read_png, send_delete_window,
                         unlit_ground, wait_for)
from support.xvfb_game import process_cpu_seconds, start_openbox, xlib_connection  # noqa: E402

SCREEN = (1600, 900)  # not the window's 1280 x 720, so that fullscreen shows
WINDOW = (1280, 720)
ICON_FILES = ((48, "icon.png"), (64, "icon-64.png"), (128, "icon-128.png"), (256, "icon-256.png"))
# A sleeping game may wake a few times a second to look for a close request; 1% of a core
# leaves room for that and nothing like drawing frames, which costs tens of percent.
MAX_SLEEPING_SHARE = 0.01
SLEEP_SECONDS = 3.0


class Desktop:
    """Xvfb with openbox on it, and the game in a fresh directory."""

    def __init__(self, game_binary, repo):
        self.repo = repo
        self.game_binary = game_binary
        self.directory = make_game_dir(repo)
        self.display = Display(*SCREEN)
        self.wm = start_openbox(self.display)
        self.game = Game(game_binary, self.directory, self.display)

    def close(self):
        self.game.kill()
        if self.wm.poll() is None:
            self.wm.terminate()
            self.wm.wait()
        self.display.close()
        shutil.rmtree(self.directory, ignore_errors=True)


def run_on_desktop(case, args):
    desktop = Desktop(os.path.abspath(args.game), os.path.abspath(args.repo))
    try:
        # Under a loaded machine openbox takes its time to map the window, and SDL waits for it.
        desktop.game.wait_frames_running(timeout=30)
        case(desktop)
    except Failure as failure:
        # What the game said, to tell a game that hung from one that never got going.
        raise Failure(f"{failure}\n--- the game's standard output:\n{desktop.game.stdout()[-2000:]}"
                      f"\n--- its standard error:\n{desktop.game.stderr()[-2000:]}") from None
    finally:
        desktop.close()


def window_size(desktop):
    out = desktop.display.run("xdotool", "getwindowgeometry", str(desktop.game.window)).decode()
    geometry = [line.split()[1] for line in out.splitlines() if "Geometry:" in line][0]
    width, height = geometry.split("x")
    return int(width), int(height)


def wait_size(desktop, size, what):
    wait_for(lambda: window_size(desktop) == size, 10, f"{what}: the window at {size[0]} x {size[1]} "
                                                        f"(it is {window_size(desktop)})")


def player_at_centre(desktop, size):
    """Most of the cell at the window's centre shows the player's colour (its white texels in its tint)."""
    image = desktop.game.screenshot()
    if (image.width, image.height) != size:
        return False
    left, top = size[0] // 2 - 32, size[1] // 2 - 32
    hits = sum(1 for y in range(top, top + 64, 2) for x in range(left, left + 64, 2)
               if close(image.at(x, y), PLAYER_TINT))
    return hits >= 100  # of 1024 samples; the figure covers about a fifth of its cell


def case_fullscreen(desktop):
    game = desktop.game
    check(window_size(desktop) == WINDOW, f"the window opened at {window_size(desktop)}")
    for name, modifier, key in (("F11", None, "F11"), ("Alt+Enter", "Alt_L", "Return"),
                                ("Right Alt+Enter", "Alt_R", "Return")):
        def press():
            # As a player presses it: Alt held for a few frames around the key.
            if modifier:
                game.display.run("xdotool", "keydown", modifier)
                time.sleep(0.1)
            game.key(key)
            if modifier:
                time.sleep(0.1)
                game.display.run("xdotool", "keyup", modifier)

        game.display.run("xdotool", "windowactivate", "--sync", str(game.window), check_status=False)
        press()
        wait_size(desktop, SCREEN, f"{name} pressed once")
        wait_for(lambda: player_at_centre(desktop, SCREEN), 10, f"{name}: the player at the centre of the screen")
        press()
        wait_size(desktop, WINDOW, f"{name} pressed again")
        wait_for(lambda: player_at_centre(desktop, WINDOW), 10, f"{name}: the player at the window's centre again")
    end_with_escape(game)


def case_fullscreen_before_a_step(desktop):
    # Before any step only chunk (0, 0) was resident, and the screen's 1600 pixels showed a
    # black band of 128 on the left, where chunk (-1, 0) lies. Now that chunk is made
    # resident, written and drawn.
    game = desktop.game
    game.display.run("xdotool", "windowactivate", "--sync", str(game.window), check_status=False)
    game.key("F11")
    wait_size(desktop, SCREEN, "F11 before any step")
    wait_for(lambda: player_at_centre(desktop, SCREEN), 10, "the player at the centre of the screen")
    wait_for(lambda: game.chunk_is_whole(-1, 0), 10, "-1_0.chunk, which the screen shows on its left")
    image = game.stable_screenshot()
    unlit = unlit_ground(image, desktop.directory)
    check(not unlit, f"{len(unlit)} cells with ground show black on the fullscreen window, the first at {unlit[:3]}")
    lit = sum(1 for y in range(60, image.height, 8) for x in range(0, 128, 8) if image.at(x, y) != (0, 0, 0))
    check(lit > 0, "the band left of chunk (0, 0) is black")
    end_with_escape(game)


def cpu_share_over(pid, seconds):
    before = process_cpu_seconds(pid)
    time.sleep(seconds)
    return (process_cpu_seconds(pid) - before) / seconds


def is_iconic(desktop):
    state = desktop.display.run("xprop", "-id", str(desktop.game.window), "WM_STATE", check_status=False).decode()
    return "Iconic" in state


def is_viewable(desktop):
    info = desktop.display.run("xwininfo", "-id", str(desktop.game.window), check_status=False).decode()
    return "IsViewable" in info


def minimise(desktop, how="minimise"):
    """Minimised by the window manager, or hidden (unmapped) by the program's own request."""
    game = desktop.game
    if how == "minimise":
        game.display.run("xdotool", "windowminimize", "--sync", str(game.window))
        wait_for(lambda: is_iconic(desktop), 10, "the window to be minimised")
    else:
        game.display.run("xdotool", "windowunmap", "--sync", str(game.window))
        wait_for(lambda: not is_viewable(desktop), 10, "the window to be hidden")
    time.sleep(0.5)  # the frame in progress ends and the game starts to wait
    share = cpu_share_over(game.process.pid, SLEEP_SECONDS)
    if not game.running():
        raise Failure(f"the game ended while minimised: {describe_exit(game.process.returncode)}")
    label = "minimised" if how == "minimise" else "hidden"
    check(share < MAX_SLEEPING_SHARE, f"{label}, the game used {share:.1%} of a core over {SLEEP_SECONDS} s; "
                                      f"it should wait for events")


def draws_again_and_ends(game):
    """The game shown again uses the CPU again (it draws frames), and Escape ends it."""
    before = process_cpu_seconds(game.process.pid)
    wait_for(lambda: process_cpu_seconds(game.process.pid) - before > 0.05, 10,
             "the restored game to draw frames again")
    end_with_escape(game)


def case_minimised_then_restored(desktop):
    game = desktop.game
    minimise(desktop)
    # Back on screen it draws again and takes keys. The request is made again until openbox
    # has acted on it: one that comes while it is still busy with the minimising is lost.
    def restored():
        if not is_iconic(desktop):
            return True
        game.display.run("xdotool", "windowactivate", str(game.window), check_status=False)
        time.sleep(0.3)
        return not is_iconic(desktop)

    wait_for(restored, 15, "the window to be shown again")
    draws_again_and_ends(game)


def case_minimised_then_signalled(desktop):
    # SIGTERM counts as the close button, also for a game asleep out of sight: it wakes
    # within its quarter-second check and ends through its own shutdown.
    game = desktop.game
    minimise(desktop)
    game.process.send_signal(signal.SIGTERM)
    status = game.wait_exit(10)
    check(status == 0, f"SIGTERM while minimised ended the game with {describe_exit(status)}: {game.stderr()}")


def case_hidden_then_shown(desktop):
    game = desktop.game
    minimise(desktop, "hide")
    game.display.run("xdotool", "windowmap", "--sync", str(game.window))
    wait_for(lambda: is_viewable(desktop), 10, "the window to be shown again")
    draws_again_and_ends(game)


def case_minimised_then_closed(desktop):
    # The close button reaches a sleeping game: it ends at once, with its normal status.
    game = desktop.game
    minimise(desktop)
    send_delete_window(game.display.name, game.window)
    status = game.wait_exit(10)
    check(status == 0, f"closed while minimised, the game ended with {describe_exit(status)}: {game.stderr()}")


def case_window_class(desktop):
    # Docks and task bars match a window with its menu entry by the window's X11 class (both
    # of its names) and the entry's StartupWMClass, which must both be the entry's id.
    app_id, entry = menu_entry(os.path.dirname(desktop.game_binary))
    check(f"\nStartupWMClass={app_id}\n" in entry, f"the menu entry {app_id}.desktop has no StartupWMClass={app_id}")
    out = desktop.display.run("xprop", "-id", str(desktop.game.window), "WM_CLASS").decode()
    names = re.findall(r'"([^"]*)"', out)
    check(names == [app_id, app_id], f"the window's class is {names} ({out.strip()!r}), not the menu entry's "
                                     f"{app_id!r}")
    end_with_escape(desktop.game)


# ---- _NET_WM_ICON through Xlib ----

def read_cardinals(display_name, window, name):
    with xlib_connection(display_name) as (x11, display):
        kind, fmt, count, after, data = (ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(),
                                         ctypes.c_void_p())
        atom = x11.XInternAtom(display, name.encode(), 0)
        status = x11.XGetWindowProperty(display, window, atom, 0, 1 << 24, 0, 6,  # XA_CARDINAL
                                        ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(count),
                                        ctypes.byref(after), ctypes.byref(data))
        check(status == 0, f"XGetWindowProperty({name}) failed with {status}")
        if not data.value:
            return []
        try:
            check(fmt.value == 32 and after.value == 0, f"{name}: format {fmt.value}, {after.value} bytes left")
            # Format 32 comes as an array of C longs, whatever their size, sign-extended.
            return [value & 0xFFFFFFFF for value in (ctypes.c_ulong * count.value).from_address(data.value)]
        finally:
            x11.XFree(data)


def case_window_icon(desktop):
    repo = desktop.repo
    values = read_cardinals(desktop.display.name, desktop.game.window, "_NET_WM_ICON")
    check(values, "the window has no _NET_WM_ICON")
    icons = []
    at = 0
    while at + 2 <= len(values):
        width, height = values[at], values[at + 1]
        icons.append((width, height, values[at + 2:at + 2 + width * height]))
        at += 2 + width * height
    check(at == len(values), "_NET_WM_ICON does not divide into whole icons")
    check([(w, h) for w, h, _ in icons] == [(size, size) for size, _ in ICON_FILES],
          f"the window's icons are {[(w, h) for w, h, _ in icons]}")
    for (size, name), (_, _, pixels) in zip(ICON_FILES, icons):
        _, _, rows = read_png(os.path.join(repo, "assets", name))
        expected = [a << 24 | r << 16 | g << 8 | b for row in rows for (r, g, b, a) in row]
        wrong = [i for i, (got, want) in enumerate(zip(pixels, expected)) if got != want]
        check(not wrong, f"the {size} x {size} icon of the window is not assets/{name}: {len(wrong)} pixels differ, "
                         f"the first at {wrong[:1]}: {[hex(pixels[i]) for i in wrong[:1]]} for "
                         f"{[hex(expected[i]) for i in wrong[:1]]}")
    end_with_escape(desktop.game)


CASES = cases_in(globals())

if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(cases_main(CASES, run_on_desktop,
                        {"--game": "the vandrel executable", "--repo": "the source tree, for assets/"}))
