#!/usr/bin/env python3
# End-to-end cases of what the screen shows: the real game under a private Xvfb, in an empty
# directory holding only the sprite sheet, driven with xdotool; the player, the lake, the
# text rows, a resized window, a step, a missing sheet, the close button and no display at
# all, checked as a person would see them (colours at positions, never a stored picture).
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (CELL_PIXELS, CHUNK_FILE_BYTES, STATUS_RED, Failure, cases_in, check,  # noqa: E402
                         check_lake_around, check_player_at, count_colour, describe_exit, end_with_escape,
                         game_case_main, wait_for)

FPS_LIME = (0, 158, 47)
BLACK = (0, 0, 0)
# The chunks that a first step brings in.
AROUND_START = [(x, y) for y in (-1, 0, 1) for x in (-1, 0, 1)]


def check_text_rows(image):
    lime = count_colour(image, FPS_LIME, 0, 0, 200, 25)
    check(lime >= 30, f"no frame counter in lime {FPS_LIME} in rows 0..25 ({lime} pixels)")
    red = count_colour(image, STATUS_RED, 0, 25, 900, 50)
    check(red >= 150, f"no status line in red {STATUS_RED} in rows 25..50 ({red} pixels)")


def check_black(image, x0, y0, x1, y1, what):
    for y in range(y0, y1, 2):
        for x in range(x0, x1, 2):
            if image.at(x, y) != BLACK:
                raise Failure(f"{what}: pixel ({x}, {y}) is {image.at(x, y)}, not black")


def view_shift_in_cells(before, after):
    """How many cells the world moved left between two pictures (None if no shift fits)."""
    width, height = before.width, before.height
    centre_left = width // 2 - CELL_PIXELS // 2
    centre_top = height // 2 - CELL_PIXELS // 2

    def off_player(x, y):
        return not (centre_left <= x < centre_left + CELL_PIXELS and centre_top <= y < centre_top + CELL_PIXELS)

    for cells in range(0, 12):
        shift = cells * CELL_PIXELS
        samples = [(x, y) for y in range(64, height, 7) for x in range(0, width - shift, 7)
                   if off_player(x, y) and off_player(x + shift, y)]
        same = sum(1 for x, y in samples if after.at(x, y) == before.at(x + shift, y))
        if samples and same / len(samples) >= 0.98:
            return cells
    return None


# ---- the cases ----

def case_walk(ctx):
    game = ctx.start_running()
    sheet = ctx.sheet()
    before = game.stable_screenshot()
    game.hold_key("d", 0.05)
    wait_for(lambda: all(game.chunk_is_whole(x, y) for x, y in AROUND_START), 10,
             "the nine chunk files around the start after holding D")
    after = game.stable_screenshot()
    moved = view_shift_in_cells(before, after)
    check(moved is not None and moved >= 1, f"after holding D the view has not moved left by whole cells ({moved})")
    check_player_at(after, sheet, after.width // 2, after.height // 2)
    end_with_escape(game)


def case_screen(ctx):
    game = ctx.start_running()
    sheet = ctx.sheet()
    image = game.stable_screenshot()
    check((image.width, image.height) == (1280, 720), f"window is {image.width} x {image.height}")
    # Cell (10, 10) is at the centre: the camera's target is the cell's centre, at zoom 4.
    check_player_at(image, sheet, 640, 360)
    check_lake_around(image, sheet, 640, 360)
    check_text_rows(image)
    end_with_escape(game)


def case_resize(ctx):
    # A window wider and taller than the resident chunk (0, 0) shows black beyond its
    # left and top edges: before the first step nothing else is resident.
    display = ctx.display(2560, 1440)
    game = ctx.start_running(display)
    sheet = ctx.sheet()
    display.run("xdotool", "windowmove", str(game.window), "0", "0")
    display.run("xdotool", "windowsize", str(game.window), "2560", "1440")

    def resized():
        image = game.screenshot()
        return image if (image.width, image.height) == (2560, 1440) else None

    wait_for(resized, 5, "the window to take the new size")
    image = game.stable_screenshot()
    check_player_at(image, sheet, 1280, 720)
    # World x < 0 lies left of screen x (0 - 168) * 4 + 1280 = 608; world y < 0 above 48.
    check_black(image, 0, 60, 600, 1440, "left of chunk (0, 0)")
    check_black(image, 1000, 0, 2560, 44, "above chunk (0, 0)")
    lit = sum(1 for y in range(60, 1440, 16) for x in range(620, 2560, 16) if image.at(x, y) != BLACK)
    total = len(range(60, 1440, 16)) * len(range(620, 2560, 16))
    check(lit / total > 0.5, f"chunk (0, 0) is not drawn right of x = 608 ({lit} of {total} samples lit)")
    check_text_rows(image)
    end_with_escape(game)


def case_close_button(ctx):
    game = ctx.start_running()
    game.close_with_button()
    status = game.wait_exit()
    check(status == 0, f"the close button should end the game with status 0, got {describe_exit(status)}")


def case_missing_sheet(ctx):
    game = ctx.start_running(with_sheet=False)
    image = game.stable_screenshot()
    check_black(image, 0, 60, image.width, image.height, "with no sprite sheet the world")
    check_text_rows(image)
    end_with_escape(game)
    out = game.stdout()
    check("WARNING" in out and "assets/tiles.png" in out, f"no warning about assets/tiles.png on stdout:\n{out}")


def case_no_display(ctx):
    directory = ctx.game_dir()
    bare = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    # The x11 driver asked for by name, and no driver at all: SDL must not fall back to an
    # invisible offscreen window that would run for ever.
    for label, extra in (("SDL_VIDEODRIVER=x11", {"SDL_VIDEODRIVER": "x11"}), ("no SDL_VIDEODRIVER", {})):
        env = dict(bare, **extra)
        try:
            result = subprocess.run([ctx.binary], cwd=directory, env=env, capture_output=True, timeout=20)
        except subprocess.TimeoutExpired:
            raise Failure(f"with no display ({label}) the game did not end within 20 s")
        stderr = result.stderr.decode(errors="replace").strip()
        check(result.returncode > 0, f"with no display ({label}) the game should fail with a status, got "
                                     f"{describe_exit(result.returncode)}")
        check(stderr != "", f"with no display ({label}) the game said nothing on stderr")
        check("display" in stderr.lower() or "window" in stderr.lower(),
              f"with no display ({label}) the message does not say the window or display is the problem: {stderr!r}")


def case_closed_descriptors(ctx):
    # Started with standard input, output and error closed: the game's lines (the reports of
    # Space, a felled tree) must go nowhere, not into its display connection or a chunk file.
    game = ctx.start_running(closed_descriptors=True)
    sheet = ctx.sheet()
    game.key("space")
    game.hold_key("d", 0.05)
    wait_for(lambda: all(game.chunk_is_whole(x, y) for x, y in AROUND_START), 10,
             "the nine chunk files around the start")
    image = game.stable_screenshot()
    check_player_at(image, sheet, image.width // 2, image.height // 2)
    end_with_escape(game)
    for x, y in AROUND_START:
        check(os.path.getsize(game.chunk_path(x, y)) == CHUNK_FILE_BYTES, f"{x}_{y}.chunk is not a whole chunk file")


CASES = cases_in(globals())

if __name__ == "__main__":
    sys.exit(game_case_main(CASES))
