#!/usr/bin/env python3
# End-to-end cases of what the screen shows: the real game under a private Xvfb, in an empty
# directory holding only the sprite sheet, driven with xdotool; the player, the lake, the
# text rows, a resized window filled with the world, a step, the keys on F1, the reports
# panel, a felled tree's line, a missing sheet, the close button and no display at all,
# checked as a person would see them (colours at positions, never a stored picture).
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (BLACK, CELL_PIXELS, CHUNK_FILE_BYTES, FELLED_LINE, KEYS_BOX, PANEL, REPORT_LINE,  # noqa: E402
                         REPORTS_BOX, REPORTS_TOP, STATUS_RED, TREE_RECORD, WORLD_SEED, Failure, cases_in, check,
                         check_lake_around, check_player_at, count_colour, describe_exit, end_with_escape,
                         game_case_main, generated_chunk, make_world, press_until, run_program, sampled_share,
                         unlit_ground, wait_for, with_tiles)

FPS_LIME = (0, 158, 47)
# The overlays (game/overlays.cpp): the panels' text, the reports' heading, and a felled
# tree's line in white.
PANEL_TEXT = (225, 225, 225)
HEADING = (250, 200, 80)
WHITE = (255, 255, 255)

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


def world_rows(image):
    """Everything below the frame counter, which changes from frame to frame."""
    return image.below(25)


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
    # A window wider and taller than chunk (0, 0) shows the chunks beyond its left and top
    # edges too, made resident and written before the first step.
    display = ctx.display(2560, 1440)
    game = ctx.start_running(display)
    sheet = ctx.sheet()
    display.run("xdotool", "windowmove", str(game.window), "0", "0")
    display.run("xdotool", "windowsize", str(game.window), "2560", "1440")

    def resized():
        image = game.screenshot()
        return image if (image.width, image.height) == (2560, 1440) else None

    wait_for(resized, 5, "the window to take the new size")
    # World x < 0 lies left of screen x (0 - 168) * 4 + 1280 = 608; world y < 0 above 48.
    for x, y in ((-1, -1), (0, -1), (-1, 0)):
        wait_for(lambda: game.chunk_is_whole(x, y), 10, f"{x}_{y}.chunk, which the larger window shows")
    image = game.stable_screenshot()
    check_player_at(image, sheet, 1280, 720)
    unlit = unlit_ground(image, game.directory)
    check(not unlit, f"{len(unlit)} cells with ground show black, the first at {unlit[:3]}")
    lit = sum(1 for y in range(60, 1440, 16) for x in range(0, 600, 16) if image.at(x, y) != BLACK)
    check(lit > 0, "nothing is drawn left of chunk (0, 0)")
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
            result = run_program([ctx.binary], cwd=directory, env=env, timeout=20)
        except subprocess.TimeoutExpired:
            raise Failure(f"with no display ({label}) the game did not end within 20 s")
        stderr = result.stderr.strip()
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


def case_keys_on_f1(ctx):
    game = ctx.start_running()
    before = game.stable_screenshot()
    check(sampled_share(before, PANEL, KEYS_BOX) == 0, "the keys show before F1")
    press_until(game, "F1", lambda: sampled_share(game.screenshot(), PANEL, KEYS_BOX) > 0.5, "the keys on F1")
    image = game.stable_screenshot()
    check(sampled_share(image, PANEL_TEXT, KEYS_BOX, 1) > 0.02, "the keys' panel holds no text")
    check(image.rows(25, 75) == before.rows(25, 75), "the keys cover the status line")
    check_player_at(image, ctx.sheet(), 640, 360)
    # F1 again: the world as it was, nothing left over.
    game.key("F1")
    wait_for(lambda: world_rows(game.screenshot()) == world_rows(before), 5, "the keys to go on the second F1")
    end_with_escape(game)


def case_reports_panel(ctx):
    # Space's reports: on standard output exactly as ever, and in a panel at the bottom that
    # scrolls and closes with Escape, the game going on; a second Escape ends it.
    game = ctx.start_running()
    before = game.stable_screenshot()
    press_until(game, "space", lambda: sampled_share(game.screenshot(), PANEL, REPORTS_BOX) > 0.5,
                "the reports panel on Space")
    image = game.stable_screenshot()
    check(count_colour(image, HEADING, 0, REPORTS_TOP, 1280, REPORTS_TOP + 28) > 200, "the panel has no heading")
    check(sampled_share(image, PANEL_TEXT, REPORTS_BOX, 1) > 0.02, "the panel holds no report text")
    check(image.rows(25, REPORTS_TOP) == before.rows(25, REPORTS_TOP), "the panel reaches too far up")
    check_lake_around(image, ctx.sheet(), 640, 360)

    def panel_text(picture):
        return picture.rows(REPORTS_TOP + 28, 720)

    first_page = panel_text(image)
    game.key("Next")
    wait_for(lambda: panel_text(game.screenshot()) != first_page, 5, "PageDown to scroll the reports")
    game.key("Prior")
    wait_for(lambda: panel_text(game.screenshot()) == first_page, 5, "PageUp to scroll back to the first line")
    game.display.run("xdotool", "mousemove", "--window", str(game.window), "640", "600", "click", "5")
    wait_for(lambda: panel_text(game.screenshot()) != first_page, 5, "the wheel to scroll the reports")

    game.key("Escape")
    wait_for(lambda: world_rows(game.screenshot()) == world_rows(before), 5, "Escape to close the panel")
    check(game.running(), "Escape with the panel open ended the game")
    end_with_escape(game)

    tool = subprocess.run([ctx.terrain_tool(), "report", f"--seed={WORLD_SEED}"], capture_output=True, check=True)
    printed = [line for line in open(game.stdout_path, "rb").read().splitlines(keepends=True)
               if not line.startswith(b"INFO: ") and not line.startswith(b"Data dir: ")]
    check(b"".join(printed) == tool.stdout, "standard output differs from the reports vandrel-terrain prints: "
                                            f"{len(b''.join(printed))} bytes, {len(tool.stdout)} expected")


def case_felled_tree_line(ctx):
    directory, _ = make_world(ctx, {(0, 0): with_tiles(generated_chunk(ctx, 0, 0), {(10, 9): TREE_RECORD})})
    game = ctx.start(directory, ctx.display())
    game.wait_frames_running()
    line_box = (0, 670, 700, 720)  # the bottom rows, the line at y = 692
    press_until(game, "Up", lambda: FELLED_LINE in game.stdout(), "the tree above the player to be felled")
    wait_for(lambda: sampled_share(game.screenshot(), WHITE, line_box, 1) > 0.01, 5, "the felled tree's line on screen")
    shown = time.monotonic()
    wait_for(lambda: sampled_share(game.screenshot(), WHITE, line_box, 1) == 0, 10, "the felled tree's line to go")
    seconds = time.monotonic() - shown
    check(seconds > 2.5, f"the felled tree's line showed for only {seconds:.1f} s")
    end_with_escape(game)
    check(game.stdout().count(FELLED_LINE + "\n") == 1, f"the felling was not printed once: {game.stdout()[-500:]}")


CASES = cases_in(globals())

if __name__ == "__main__":
    sys.exit(game_case_main(CASES))
