#!/usr/bin/env python3
# The web game in a real browser, Debian's headless chromium driven through the DevTools
# protocol, against the desktop game under Xvfb making the same moves:
# - the first frame's world (tiles and player) and status line equal the desktop's pixel for
#   pixel (the text comes from the same glyph sheet of the same font);
# - Space fills the page's panel with the desktop's report text;
# - a step moves the view and changes the status line as on the desktop;
# - felling a tree prints the desktop's line; after a reload the tree is still felled and
#   every chunk file the browser holds equals the desktop's file for the same moves;
# - a second tab on the world is refused with a message, and starts once the first is closed;
# - a hidden tab draws no frames and leaves no gap in the frame time;
# - a write the browser's file system refuses keeps the change, shows the red warning, and
#   the retry saves it;
# - in a small window the canvas shrinks without smoothing, keys never scroll the page, the
#   page's icon is the game's, Alt+Enter shows the canvas fullscreen and back, and Escape ends
#   the game.
# The page comes from python3's http.server on 127.0.0.1, as ./dev web serves it.
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools")]

import devtools  # noqa: E402
from support.checks import Failure, check, free_port, wait_for  # noqa: E402
from support.chunk_file import CHUNKS_DIR, tile_at  # noqa: E402
from support.images import Image  # noqa: E402
from support.xvfb_game import Display, Game, make_game_dir  # noqa: E402

REPORT_LINE = "Searching for deserts with seed:"  # the first line Space prints
STATUS_RED = (230, 41, 55)
FPS_LIME = (0, 158, 47)
TEXT_COLOURS = (STATUS_RED, FPS_LIME)
# The frame counter at (5, 5) and the status line at (5, 25), 20 pixels high each.
TEXT_BOTTOM = 50
CELL = 64  # one cell on screen at zoom 4
# From the start cell (10, 10) in the lake: four steps down to (10, 14), six left to (4, 14),
# beside the tree at (3, 14), which Left then fells.
STEPS = ["s"] * 4 + ["a"] * 6
TREE = (3, 14)
FELLED_LINE = "Collected Tree from Vec2i{x = 3, y = 14}"
SOLID, TREE_INTERACTION = 1, 1


def cell_on_start_screen(cell):
    """Top-left screen pixel of a cell while the player stands on (10, 10)."""
    return (cell[0] * 16 - 168) * 4 + 640, (cell[1] * 16 - 168) * 4 + 360


def picture_from_rgba(width, height, rgba):
    """The Image of a canvas's RGBA pixels."""
    rgb = bytearray(width * height * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = rgba[0::4], rgba[1::4], rgba[2::4]
    return Image(width, height, bytes(rgb))


def text_box(picture, colour, top, bottom):
    """(left, top) of the pixels of `colour` in rows top..bottom, None if there are none."""
    found = None
    for y in range(top, bottom):
        row = picture.pixels[y * picture.width * 3:(y + 1) * picture.width * 3]
        for x in range(picture.width):
            if tuple(row[x * 3:x * 3 + 3]) == colour:
                found = (x, y) if found is None else (min(found[0], x), min(found[1], y))
                break
    return found


def world_differences(a, b):
    """Pixels where two frames' worlds differ: every pixel below the text rows, and in them
    every pixel that is no text colour in either frame."""
    check((a.width, a.height) == (b.width, b.height), f"frames of {a.width} x {a.height} and {b.width} x {b.height}")
    differences = []
    start = TEXT_BOTTOM * a.width * 3
    if a.pixels[start:] != b.pixels[start:]:
        for y in range(TEXT_BOTTOM, a.height):
            if a.pixels[y * a.width * 3:(y + 1) * a.width * 3] == b.pixels[y * a.width * 3:(y + 1) * a.width * 3]:
                continue
            differences += [(x, y) for x in range(a.width) if a.at(x, y) != b.at(x, y)]
    for y in range(TEXT_BOTTOM):
        for x in range(a.width):
            pa, pb = a.at(x, y), b.at(x, y)
            if pa != pb and pa not in TEXT_COLOURS and pb not in TEXT_COLOURS:
                differences.append((x, y))
    return differences


class Run:
    def __init__(self, args):
        self.args = args
        self.keep = tempfile.mkdtemp(prefix="vandrel-web-test-")
        self.desktop = {}

    def fail_with_pictures(self, message, **pictures):
        for name, picture in pictures.items():
            picture.save_png(os.path.join(self.keep, f"{name}.png"))
        raise Failure(f"{message} (pictures in {self.keep})")

    # ---- the desktop game under Xvfb: the reference ----

    def run_desktop(self):
        directory = make_game_dir(self.args.repo)
        display = Display()
        game = Game(self.args.game, directory, display)
        try:
            game.wait_frames_running()
            self.desktop["first"] = game.stable_screenshot()
            tree = tile_at(open(game.chunk_path(0, 0), "rb").read(), TREE)
            check((tree.type, tree.interaction) == (SOLID, TREE_INTERACTION), f"no tree at {TREE} in the generated world")
            # Space until the reports come: from then on the window takes keys.
            for _ in range(5):
                game.key("space")
                try:
                    wait_for(lambda: REPORT_LINE in game.stdout(), 3, "the reports of Space")
                    break
                except Failure:
                    continue
            self.desktop["report"] = settled_report(game.stdout)
            before = self.desktop["first"]
            for number, key in enumerate(STEPS):
                game.key(key)
                wait_for(lambda: game.screenshot().below(TEXT_BOTTOM) != before.below(TEXT_BOTTOM),
                         10, f"step {number + 1} ({key}) on the desktop")
                before = game.stable_screenshot()
                if number == 0:
                    self.desktop["first step"] = before
            game.key("Left")
            wait_for(lambda: FELLED_LINE in game.stdout(), 10, "the desktop to fell the tree")
            chunk_path = game.chunk_path(0, 0)
            wait_for(lambda: tile_at(open(chunk_path, "rb").read(), TREE).type == 0, 10, "the felled tree saved")
            status = game.quit_with_escape()
            check(status == 0, f"the desktop game ended with status {status}: {game.stderr()}")
            self.desktop["felled"] = [line for line in game.stdout().splitlines() if line.startswith("Collected")]
            chunks = os.path.join(directory, CHUNKS_DIR)
            self.desktop["chunks"] = {name: open(os.path.join(chunks, name), "rb").read()
                                      for name in os.listdir(chunks) if name.endswith(".chunk")}
        finally:
            game.kill()
            display.close()
            shutil.rmtree(directory, ignore_errors=True)

    # ---- the web game ----

    def canvas(self, page):
        return picture_from_rgba(*page.canvas_rgba())

    def stable_canvas(self, page, timeout=10):
        previous = self.canvas(page)
        deadline = time.monotonic() + timeout
        while True:
            time.sleep(0.05)
            current = self.canvas(page)
            if current.below(TEXT_BOTTOM) == previous.below(TEXT_BOTTOM):
                return current
            check(time.monotonic() < deadline, "the canvas never settled")
            previous = current

    def wait_running(self, page, what):
        """The game has drawn frames: chunk (0, 0) is in its file system and frames go on."""
        page.wait_for(f"Module.FS && Module.FS.analyzePath('/{CHUNKS_DIR}/0_0.chunk').exists", 30,
                      f"{what}: chunk (0, 0) in the browser's file system")
        frames = page.evaluate("Module.vandrelFrames || 0")
        page.wait_for(f"(Module.vandrelFrames || 0) > {frames} + 2", 10, f"{what}: frames after the first")

    def step(self, page, key, before, what):
        """Taps a movement key and returns the picture once the view has moved and settled."""
        page.key(key)
        deadline = time.monotonic() + 10
        while self.canvas(page).below(TEXT_BOTTOM) == before.below(TEXT_BOTTOM):
            check(time.monotonic() < deadline, f"{what} did not move the view")
            time.sleep(0.03)
        return self.stable_canvas(page)

    def panel(self, page):
        return page.evaluate("document.getElementById('output').textContent")

    def run_web(self, browser, url):
        page = browser.open_page(url)
        self.wait_running(page, "first load")
        first = self.stable_canvas(page)
        check(TEXT_BOTTOM < first.height, "canvas too small")
        differences = world_differences(first, self.desktop["first"])
        if differences:
            self.fail_with_pictures(f"the first frame's world differs from the desktop's in {len(differences)} pixels, "
                                    f"first at {differences[0]}", web_first=first, desktop_first=self.desktop["first"])
        web_box = text_box(first, STATUS_RED, 20, TEXT_BOTTOM)
        desktop_box = text_box(self.desktop["first"], STATUS_RED, 20, TEXT_BOTTOM)
        check(web_box is not None and desktop_box is not None and
              abs(web_box[0] - desktop_box[0]) <= 2 and abs(web_box[1] - desktop_box[1]) <= 2,
              f"the status line starts at {web_box} in the browser, at {desktop_box} on the desktop")
        # Both draw it from the same glyph sheet of the same font: the same pixels, too.
        if status_band(first) != status_band(self.desktop["first"]):
            self.fail_with_pictures("the status line's text differs from the desktop's", web_first=first,
                                    desktop_first=self.desktop["first"])
        print(f"first frame: the world and the status line's text equal the desktop's; the status line starts at "
              f"{web_box} (desktop {desktop_box})")

        page.key("space")
        report = settled_report(lambda: self.panel(page))
        check(report == self.desktop["report"],
              f"Space printed another report in the panel:\n{report[:400]}\n--- desktop:\n{self.desktop['report'][:400]}")
        print(f"space: the panel holds the desktop's report ({len(report.splitlines())} lines)")

        before = first
        for number, key in enumerate(STEPS):
            after = self.step(page, key, before, f"step {number + 1} ({key})")
            if number == 0:
                differences = world_differences(after, self.desktop["first step"])
                if differences:
                    self.fail_with_pictures(f"after one step down the world differs from the desktop's in "
                                            f"{len(differences)} pixels, first at {differences[0]}",
                                            web_step=after, desktop_step=self.desktop["first step"])
                check(status_band(after) != status_band(first), "the status line did not change with the step")
                check(status_band(after) == status_band(self.desktop["first step"]),
                      "after the step the status line differs from the desktop's")
                print("keys: a step down moves the view and changes the status line as on the desktop")
            before = after

        saved = page.evaluate("Module.vandrelSaved")
        page.key("left")
        page.wait_for(f"document.getElementById('output').textContent.includes({FELLED_LINE!r})", 10,
                      "the line of the felled tree in the panel")
        felled = [line for line in self.panel(page).splitlines() if line.startswith("Collected")]
        check(felled == self.desktop["felled"], f"the panel says {felled}, the desktop said {self.desktop['felled']}")
        page.wait_for(f"Module.vandrelSaved > {saved} && !Module.vandrelStoring()", 10,
                      "the browser's storage to take the felled tree")
        logged = [event["params"]["args"][0].get("value") for event in browser.events
                  if event.get("method") == "Runtime.consoleAPICalled" and event["params"].get("args")]
        check(FELLED_LINE in logged, "the line of the felled tree is not in the browser's console")

        check("NOT STORED" not in self.panel(page), f"the browser refused a store: {self.panel(page)[-500:]}")
        # Closing the page at once and opening it again: the world comes from IndexedDB.
        page.reload()
        self.wait_running(page, "after the reload")
        check("does not exist" not in self.panel(page), "after the reload the world was made anew")
        names = page.evaluate(f"Module.FS.readdir('/{CHUNKS_DIR}').filter(n => n.endsWith('.chunk'))")
        check(sorted(names) == sorted(self.desktop["chunks"]),
              f"the browser holds the chunk files {sorted(names)}, the desktop {sorted(self.desktop['chunks'])}")
        for name in names:
            data = page.read_file(f"/{CHUNKS_DIR}/{name}")
            check(data == self.desktop["chunks"][name], f"{name} exported from the browser differs from the desktop's")
        check(tile_at(page.read_file(f"/{CHUNKS_DIR}/0_0.chunk"), TREE).type == 0, "the tree is back after the reload")
        reloaded = self.stable_canvas(page)
        left, top = cell_on_start_screen(TREE)
        check(any(first.at(x, y) != (0, 0, 0) for x in range(left, left + CELL) for y in range(top, top + CELL)),
              "the tree was not drawn in the first frame")
        if any(reloaded.at(x, y) != (0, 0, 0) for x in range(left, left + CELL) for y in range(top, top + CELL)):
            self.fail_with_pictures("the felled tree's cell is drawn after the reload", web_reloaded=reloaded)
        print(f"fell and reload: the tree stays felled; {len(names)} chunk files equal the desktop's byte for byte")

        second = browser.open_page(url)
        second.wait_for("Module.vandrelRefused === true", 30, "the second tab to be refused")
        status = second.evaluate("document.getElementById('status').textContent")
        check("already open" in status, f"the second tab says {status!r}")
        check("INFO:" not in self.panel(second), "the refused tab started the game")
        page.close()
        # The browser lets the closed tab's lock go a moment later.
        second.wait_for("navigator.locks.query().then(state => state.held.length === 0)", 10,
                        "the closed tab's lock on the world to be released")
        browser.send("Target.activateTarget", {"targetId": second.target})
        second.reload()
        self.wait_running(second, "the second tab once the first is closed")
        print(f"second tab: refused ({status!r}), and plays once the first tab is closed")

        # A hidden tab gets no frames: the game waits, and the frame that waited counts from
        # when the tab was shown again, so no frame time holds the gap.
        other = browser.open_page("about:blank")
        browser.send("Target.activateTarget", {"targetId": other.target})
        second.wait_for("document.hidden", 10, "the game's tab to be hidden behind another")
        hidden_frames = second.evaluate("Module.vandrelFrames")
        time.sleep(1.5)
        check(second.evaluate("Module.vandrelFrames") - hidden_frames <= 1, "a hidden tab went on drawing frames")
        other.close()
        browser.send("Target.activateTarget", {"targetId": second.target})
        second.wait_for(f"!document.hidden && Module.vandrelFrames > {hidden_frames} + 10", 10,
                        "frames once the tab is shown again")
        longest = second.evaluate("Math.max(...Module.vandrelFrameSeconds.slice(-20))")
        check(longest < 0.25, f"a frame time of {longest:.3f} s after the tab was hidden for 1.5 s")
        print(f"hidden tab: no frames while hidden; the longest frame time after it {longest * 1000:.1f} ms")

        # A write the browser's file system refuses (the chunks directory made read-only):
        # the change stays in memory, the red warning shows under the status line, and the
        # retry saves it once the directory can be written again, the warning gone.
        second_tree = (TREE[0] - 1, TREE[1])
        picture = self.stable_canvas(second)
        for number, key in enumerate(STEPS + ["a"]):  # onto the felled tree's empty cell
            picture = self.step(second, key, picture, f"step {number + 1} ({key}) in the second tab")
        second.evaluate(f"Module.FS.chmod('/{CHUNKS_DIR}', 0o555)")
        second.key("left")
        second.wait_for(f"document.getElementById('output').textContent.includes("
                        f"'Collected Tree from Vec2i{{x = {second_tree[0]}, y = {second_tree[1]}}}')", 10,
                        "the second tree to be felled")
        second.wait_for("document.getElementById('output').textContent.includes('Could not save chunk file')", 10,
                        "the refused write to be reported")
        deadline = time.monotonic() + 10
        while warning_pixels(self.canvas(second)) < 150:
            check(time.monotonic() < deadline, "no red warning under the status line while the change is unsaved")
            time.sleep(0.1)
        second.evaluate(f"Module.FS.chmod('/{CHUNKS_DIR}', 0o775)")
        second.wait_for("document.getElementById('output').textContent.includes('Saved chunk file')", 10,
                        "the retry to save the change")
        deadline = time.monotonic() + 10
        while warning_pixels(self.canvas(second)) > 0:
            check(time.monotonic() < deadline, "the red warning stays once the change is saved")
            time.sleep(0.1)
        check(tile_at(second.read_file(f"/{CHUNKS_DIR}/0_0.chunk"), second_tree).type == 0,
              "the retried save does not hold the second felled tree")
        print("refused write: the change is kept, the red warning shows, and the retry saves it")

        # A browser window smaller than the canvas: the canvas shrinks unsmoothed, and the
        # game's keys never scroll the page, which is now taller than the window.
        second.send("Emulation.setDeviceMetricsOverride", {"width": 800, "height": 300, "deviceScaleFactor": 1,
                                                           "mobile": False})
        shown = second.evaluate("""(() => { const canvas = document.getElementById('canvas');
            const box = canvas.getBoundingClientRect();
            return [box.width, box.height, getComputedStyle(canvas).imageRendering,
                    document.documentElement.scrollHeight > innerHeight]; })()""")
        check(shown[0] <= 800 and abs(shown[0] / shown[1] - 16 / 9) < 0.01,
              f"the canvas is shown at {shown[0]} x {shown[1]} in an 800 x 300 window")
        check(shown[2] in ("pixelated", "crisp-edges"), f"the canvas is scaled with image-rendering {shown[2]!r}")
        check(shown[3], "the page fits an 800 x 300 window, so scrolling cannot be checked")
        for key in ("down", "space", "right"):
            second.key(key)
        time.sleep(0.3)
        check(second.evaluate("scrollY") == 0, f"the game's keys scrolled the page to {second.evaluate('scrollY')}")
        # The page's icon is the game's largest window icon.
        icon = second.evaluate("""new Promise(done => {
            const link = document.querySelector('link[rel="icon"]');
            if (!link || !link.href.startsWith('data:image/png')) return done(null);
            const image = new Image();
            image.onload = () => done([image.naturalWidth, image.naturalHeight]);
            image.onerror = () => done(null);
            image.src = link.href; })""")
        check(icon == [256, 256], f"the page's icon is {icon}, not the game's 256 x 256 icon")
        # Alt+Enter: the canvas fills the screen and back, its pixels unchanged.
        second.key("enter", alt=True)
        second.wait_for("document.fullscreenElement && document.fullscreenElement.id === 'canvas'", 10,
                        "Alt+Enter to show the canvas fullscreen")
        check(second.evaluate("[canvas.width, canvas.height]") == [1280, 720], "fullscreen changed the canvas")
        second.key("enter", alt=True)
        second.wait_for("!document.fullscreenElement", 10, "Alt+Enter again to leave fullscreen")
        # Space above opened the reports' panel, which the first Escape closes.
        for press in range(5):
            second.key("escape")
            try:
                second.wait_for("document.getElementById('status').textContent.includes('has ended (status 0)')", 2,
                                "Escape to end the game with status 0")
                break
            except devtools.BrowserError:
                check(press < 4, "five presses of Escape did not end the game")
        print(f"page: the canvas shrinks to {shown[0]:.0f} x {shown[1]:.0f} unsmoothed, keys never scroll, the "
              f"icon is the game's, Alt+Enter goes fullscreen and back, Escape ends the game")


def warning_pixels(picture):
    """Red pixels in the rows of the unsaved-changes warning, under the status line."""
    return sum(1 for y in range(TEXT_BOTTOM, TEXT_BOTTOM + 22) for x in range(picture.width)
               if picture.at(x, y) == STATUS_RED)


def status_band(picture):
    """The rows of the status line, below the frame counter."""
    return picture.pixels[25 * picture.width * 3:TEXT_BOTTOM * picture.width * 3]


def settled_report(read, timeout=15):
    """The text from the first line of the reports to the end, once it stops growing."""
    deadline = time.monotonic() + timeout
    previous = None
    while True:
        text = read()
        if REPORT_LINE in text:
            report = text[text.rindex(REPORT_LINE):]
            if report == previous and report.rstrip().count("\n") > 10:
                return report
            previous = report
        check(time.monotonic() < deadline, "the reports never came whole")
        time.sleep(0.3)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True, help="the desktop vandrel executable")
    parser.add_argument("--repo", required=True, help="the source tree, for assets/tiles.png")
    parser.add_argument("--site", required=True, help="the web build's output (scripts/web.sh)")
    args = parser.parse_args()
    for name in ("game", "repo", "site"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    binary = devtools.find_chromium()
    if binary is None:
        print("web test: chromium is missing (scripts/setup.sh installs it)")
        return 1
    port = free_port()
    server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                               "--directory", args.site], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run = Run(args)
    browser = None
    try:
        run.run_desktop()
        browser = devtools.Browser(binary)
        run.run_web(browser, f"http://127.0.0.1:{port}/")
        shutil.rmtree(run.keep, ignore_errors=True)
        print("web test: passed")
        return 0
    except (Failure, devtools.BrowserError) as failure:
        print(f"web test: FAILED: {failure}")
        return 1
    finally:
        if browser is not None:
            browser.close()
        server.terminate()
        server.wait()


if __name__ == "__main__":
    sys.exit(main())
