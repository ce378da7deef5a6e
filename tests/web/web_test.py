#!/usr/bin/env python3
# The web game in real browsers against the desktop game under Xvfb making the same moves:
# Debian's headless chromium driven through the DevTools protocol (devtools.py), and for the
# first frame, Space's frame gaps, a felling kept through a reload and the second tab also
# Debian's firefox-esr driven over WebDriver BiDi (bidi.py), where a private window says that
# it keeps nothing.
# In chromium:
# - the first frame's world (tiles and player) and status line equal the desktop's pixel for
#   pixel (the text comes from the same glyph sheet of the same font);
# - Space fills the page's panel with the desktop's report text, and opens the folded panel;
#   pressed seven times, no gap between the page's animation frames is long and the panel
#   keeps only its last lines (firefox too); the wheel scrolls the reports on the canvas;
# - a step moves the view and changes the status line as on the desktop;
# - felling a tree prints the desktop's line; the tab closed 20 ms later, a new tab has the
#   tree felled and every chunk file equal to the desktop's, and so after a reload; closing
#   a tab asks first while a store is open, and only then;
# - a second tab on the world is refused with a message, and starts by itself once the first
#   is closed, or once its game has ended (Escape closes the reports first, then asks: yes);
#   two tabs on two worlds both play, fell trees and keep them;
# - a hidden tab draws no frames and leaves no gap in the frame time;
# - a write the browser's file system refuses keeps the change, shows the red warning, and
#   the retry saves it; the warning is read out (a polite live region);
# - the same game at another address of the site plays at once, with a world of its own;
#   an entry without contents at a chunk's name is set aside, the page's lines keep coming,
#   and the set-aside file can be removed from the page; a world an earlier version of the
#   page kept for the whole site is taken over on an address's first visit;
# - only the game's keys are taken from the browser (Ctrl, Meta and F5 keys are its own); the
#   canvas takes the window's room, shrinks unsmoothed, has a name and a focus outline, the
#   page's icon is the game's, Alt+Enter shows it fullscreen and back, and Escape there only
#   leaves fullscreen; "End the game?" is a modal dialog with the focus, Tab and the
#   browser's keys;
# - a key held while the window loses the focus stops the player;
# - the site's data cleared with no change afterwards, the world is stored again; persistent
#   storage is asked for at the first change;
# - on a touch screen upright and sideways the status line is readable, a tap on each of the
#   four next cells is that arrow, a tap beside the player steps once and a hold walks on, a
#   tap fells the tree beside the player, a swipe scrolls the reports, their X and the
#   reports' button close them, and fullscreen asks to turn sideways;
# - a missing, damaged or cut file of the game's, or the page opened as a file, says what
#   failed within seconds; on a slow network the download is counted from the start;
# - hostile addresses are refused with what to change and leave nothing in IndexedDB.
# The pages come from python3's http.server on 127.0.0.1, as ./dev web serves them.
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools")]

import bidi  # noqa: E402
import devtools  # noqa: E402
from support.checks import Failure, check, free_port, wait_for  # noqa: E402
from support.chunk_file import CHUNKS_DIR, tile_at  # noqa: E402
from support.images import Image  # noqa: E402
from support.xvfb_game import Display, Game, make_game_dir  # noqa: E402

# Lines of the pages' consoles a failure prints.
CONSOLE_LINES = 60
SITE_FILES = ("index.html", "icon.png", "vandrel.js", "vandrel.wasm", "vandrel.data")

REPORT_LINE = "Searching for deserts with seed:"  # the first line Space prints
STATUS_RED = (230, 41, 55)
FPS_LIME = (0, 158, 47)
TEXT_COLOURS = (STATUS_RED, FPS_LIME)
# The frame counter at (5, 5) and the status line at (5, 25), 20 pixels high each.
STATUS_TOP = 25
TEXT_BOTTOM = 50
CELL = 64  # one cell on screen at zoom 4
REPORTS_TOP = 464  # the reports' panel in the 1280 x 720 window
# From the start cell (10, 10) in the lake: four steps down to (10, 14), six left to (4, 14),
# beside the tree at (3, 14), which Left then fells.
STEPS = ["s"] * 4 + ["a"] * 6
TREE = (3, 14)
FELLED_LINE = "Collected Tree from Vec2i{x = 3, y = 14}"
SOLID, TREE_INTERACTION = 1, 1
SECOND_TREE = (TREE[0] - 1, TREE[1])
# The page's state of its storage: nothing waiting, nothing open, nothing refused.
STORAGE_IDLE = ("Module.vandrelStorage && Module.vandrelStorage.open === 0 && Module.vandrelStorage.changed.size === 0 "
                "&& !Module.vandrelStorage.whole && !Module.vandrelStorage.scheduled && !Module.vandrelStorage.refusal")
# What the page's storage is doing, said when a wait for it to be idle times out.
STORAGE_STATE = ("JSON.stringify(Module.vandrelStorage ? {open: Module.vandrelStorage.open, changed: "
                 "Array.from(Module.vandrelStorage.changed.keys()), whole: Module.vandrelStorage.whole, scheduled: "
                 "Module.vandrelStorage.scheduled, opening: Module.vandrelStorage.opening, database: "
                 "Module.vandrelStorage.database !== null, retry: Module.vandrelStorage.retry !== null, refusal: "
                 "Module.vandrelStorage.refusal, losses: Module.vandrelStorage.losses, stored: "
                 "Module.vandrelStorage.stored} : 'no storage')")
PANEL = "document.getElementById('output').textContent"
# On a touch screen: the canvas has the shape of its room on the page, at a canvas pixel or more
# to a CSS pixel (the game has drawn a frame at the room's size).
FITTED = ("(() => { const room = document.getElementById('stage').getBoundingClientRect(); "
          "return canvas.width >= room.width && "
          "Math.abs(canvas.width / canvas.height / (room.width / room.height) - 1) < 0.01; })()")
STATUS = "document.getElementById('status').textContent"


def wait_stored(page, what, timeout=10):
    """Waits until every change is in the page's database; a time-out says what the storage was
    doing then (a transaction open, a retry waiting, the database closed, why it refused)."""
    try:
        page.wait_for(STORAGE_IDLE, timeout, what)
    except devtools.BrowserError as error:
        try:
            state = page.evaluate(STORAGE_STATE)
        except devtools.BrowserError as unread:
            state = f"unreadable: {unread}"
        raise Failure(f"{error}; the page's storage: {state}") from None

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
            self.reference_moves(game, directory)
        except Failure:
            print(f"--- the desktop game's standard error:\n{game.stderr()}\n--- the last lines of its standard "
                  f"output:\n" + "\n".join(game.stdout().splitlines()[-40:]))
            raise
        finally:
            game.kill()
            display.close()
            shutil.rmtree(directory, ignore_errors=True)

    def reference_moves(self, game, directory):
        """The moves the browser makes, made by the desktop game: its pictures, report, lines and
        chunk files."""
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
            game.tap(key)
            wait_for(lambda: game.screenshot().below(TEXT_BOTTOM) != before.below(TEXT_BOTTOM),
                     10, f"step {number + 1} ({key}) on the desktop")
            before = game.stable_screenshot()
            if number == 0:
                self.desktop["first step"] = before
        game.tap("Left")
        wait_for(lambda: FELLED_LINE in game.stdout(), 10, "the desktop to fell the tree")
        chunk_path = game.chunk_path(0, 0)
        wait_for(lambda: tile_at(open(chunk_path, "rb").read(), TREE).type == 0, 10, "the felled tree saved")
        status = game.quit_with_escape()
        check(status == 0, f"the desktop game ended with status {status}: {game.stderr()}")
        self.desktop["felled"] = [line for line in game.stdout().splitlines() if line.startswith("Collected")]
        chunks = os.path.join(directory, CHUNKS_DIR)
        self.desktop["chunks"] = {name: open(os.path.join(chunks, name), "rb").read()
                                  for name in os.listdir(chunks) if name.endswith(".chunk")}

    # ---- the web game: what both engines do ----

    def canvas(self, page):
        return picture_from_rgba(*page.canvas_rgba())

    def stable_canvas(self, page, timeout=10):
        previous = self.canvas(page)
        deadline = time.monotonic() + timeout
        while True:
            time.sleep(0.05)
            current = self.canvas(page)
            if current.below(STATUS_TOP) == previous.below(STATUS_TOP):
                return current
            check(time.monotonic() < deadline, "the canvas never settled")
            previous = current

    def wait_running(self, page, what, chunks=CHUNKS_DIR):
        """The game has drawn frames: chunk (0, 0) is in its file system (in the world of
        `chunks`) and frames go on."""
        page.wait_for(f"window.Module && Module.FS && Module.FS.analyzePath('/{chunks}/0_0.chunk').exists", 30,
                      f"{what}: chunk (0, 0) in the browser's file system")
        frames = page.evaluate("Module.vandrelFrames || 0")
        page.wait_for(f"(Module.vandrelFrames || 0) > {frames} + 2", 10, f"{what}: frames after the first")

    def step(self, page, key, before, what):
        """Taps a movement key and returns the picture once the player has moved (the status line
        and the world below it: on a small canvas in the lake every cell looks alike, and only
        the status line's cell changes) and the canvas has settled."""
        page.key(key)
        deadline = time.monotonic() + 10
        while self.canvas(page).below(STATUS_TOP) == before.below(STATUS_TOP):
            check(time.monotonic() < deadline, f"{what} did not move the view")
            time.sleep(0.03)
        return self.stable_canvas(page)

    def walk(self, page, keys, what):
        picture = self.stable_canvas(page)
        for number, key in enumerate(keys):
            picture = self.step(page, key, picture, f"{what}: step {number + 1} ({key})")
        return picture

    def panel(self, page):
        return page.evaluate(PANEL)

    def first_frame(self, page, engine):
        """The first frame's world and status line against the desktop's."""
        self.wait_running(page, f"{engine}: first load")
        first = self.stable_canvas(page)
        check(TEXT_BOTTOM < first.height, "canvas too small")
        differences = world_differences(first, self.desktop["first"])
        if differences:
            self.fail_with_pictures(f"{engine}: the first frame's world differs from the desktop's in "
                                    f"{len(differences)} pixels, first at {differences[0]}", web_first=first,
                                    desktop_first=self.desktop["first"])
        web_box = text_box(first, STATUS_RED, 20, TEXT_BOTTOM)
        desktop_box = text_box(self.desktop["first"], STATUS_RED, 20, TEXT_BOTTOM)
        check(web_box is not None and desktop_box is not None and
              abs(web_box[0] - desktop_box[0]) <= 2 and abs(web_box[1] - desktop_box[1]) <= 2,
              f"{engine}: the status line starts at {web_box} in the browser, at {desktop_box} on the desktop")
        # Both draw it from the same glyph sheet of the same font: the same pixels, too.
        if status_band(first) != status_band(self.desktop["first"]):
            self.fail_with_pictures(f"{engine}: the status line's text differs from the desktop's", web_first=first,
                                    desktop_first=self.desktop["first"])
        check("does not exist" not in self.panel(page), f"{engine}: a first visit says {self.panel(page)[:300]!r}")
        print(f"{engine}: first frame: the world and the status line's text equal the desktop's; the status line "
              f"starts at {web_box} (desktop {desktop_box})")
        return first

    def walk_to_tree(self, page, engine, first=None):
        """The desktop's steps to the tree, the first one checked against the desktop's."""
        before = first if first is not None else self.stable_canvas(page)
        for number, key in enumerate(STEPS):
            after = self.step(page, key, before, f"{engine}: step {number + 1} ({key})")
            if number == 0 and first is not None:
                # Above the reports' panel, which shows other lines and the page's X for a finger.
                differences = world_differences(above(after, REPORTS_TOP), above(self.desktop["first step"], REPORTS_TOP))
                if differences:
                    self.fail_with_pictures(f"{engine}: after one step down the world differs from the desktop's in "
                                            f"{len(differences)} pixels, first at {differences[0]}",
                                            web_step=after, desktop_step=self.desktop["first step"])
                check(status_band(after) != status_band(first), "the status line did not change with the step")
                check(status_band(after) == status_band(self.desktop["first step"]),
                      f"{engine}: after the step the status line differs from the desktop's")
            before = after

    def fell(self, page, engine):
        page.key("left")
        page.wait_for(f"{PANEL}.includes({FELLED_LINE!r})", 10, f"{engine}: the line of the felled tree in the panel")
        felled = [line for line in self.panel(page).splitlines() if line.startswith("Collected")]
        check(felled == self.desktop["felled"], f"{engine}: the panel says {felled}, the desktop said "
                                                f"{self.desktop['felled']}")

    def check_world(self, page, engine, what):
        """The browser's chunk files are the desktop's after the same moves, the tree felled."""
        self.wait_running(page, f"{engine}: {what}")
        check("A new world" not in self.panel(page), f"{engine}: {what}: the world was made anew")
        names = page.evaluate(f"Module.FS.readdir('/{CHUNKS_DIR}').filter(n => n.endsWith('.chunk'))")
        check(sorted(names) == sorted(self.desktop["chunks"]),
              f"{engine}: {what}: the browser holds the chunk files {sorted(names)}, the desktop "
              f"{sorted(self.desktop['chunks'])}")
        for name in names:
            data = page.read_file(f"/{CHUNKS_DIR}/{name}")
            check(data == self.desktop["chunks"][name],
                  f"{engine}: {what}: {name} exported from the browser differs from the desktop's")
        picture = self.stable_canvas(page)
        left, top = cell_on_start_screen(TREE)
        if any(picture.at(x, y) != (0, 0, 0) for x in range(left, left + CELL) for y in range(top, top + CELL)):
            self.fail_with_pictures(f"{engine}: {what}: the felled tree's cell is drawn", web_felled=picture)
        return len(names)

    def second_tab(self, browser, url, first, engine):
        """A second tab is refused while the first plays, and starts by itself once it is closed."""
        second = browser.open_page(url)
        second.wait_for("window.Module && Module.vandrelRefused === true", 30, f"{engine}: the second tab refused")
        status = second.evaluate(STATUS)
        check("open in another tab" in status, f"{engine}: the second tab says {status!r}")
        check("INFO:" not in self.panel(second), f"{engine}: the refused tab started the game")
        first.close()
        self.wait_running(second, f"{engine}: the second tab once the first is closed")
        print(f"{engine}: second tab: refused ({status!r}), and starts by itself once the first tab is closed")
        return second

    # ---- chromium ----

    def run_chromium(self, browser, site, other_origin, third_origin):
        url = site.url("/")
        page = browser.open_page(url)
        first = self.first_frame(page, "chromium")
        check(not page.evaluate("document.getElementById('panel').open"), "the panel is open before anything printed")
        page.key("space")
        report = settled_report(lambda: self.panel(page))
        check(report == self.desktop["report"],
              f"Space printed another report in the panel:\n{report[:400]}\n--- desktop:\n{self.desktop['report'][:400]}")
        check(page.evaluate("document.getElementById('panel').open"), "Space did not open the panel")
        print(f"space: the panel opens and holds the desktop's report ({len(report.splitlines())} lines)")
        self.space_without_freezing(page)
        self.wheel_scrolls(page)
        self.walk_to_tree(page, "chromium", first)
        print("keys: a step down moves the view and changes the status line as on the desktop")

        # Closed 20 ms after the felling: the change is in IndexedDB all the same.
        self.fell(page, "chromium")
        time.sleep(0.02)
        page.close()
        logged = [event["params"]["args"][0].get("value") for event in browser.events
                  if event.get("method") == "Runtime.consoleAPICalled" and event["params"].get("args")]
        check(any(FELLED_LINE in (value or "").split("\n") for value in logged),
              "the line of the felled tree is not in the browser's console")
        page = browser.open_page(url)
        count = self.check_world(page, "chromium", "a new tab after the tab was closed 20 ms after the felling")
        page.reload()
        self.check_world(page, "chromium", "after a reload")
        print(f"fell, close 20 ms later, reload: the tree stays felled; {count} chunk files equal the desktop's")

        self.closing_asks(browser, page)
        page = browser.open_page(url)
        self.wait_running(page, "chromium: a new tab once the last was closed")
        page = self.second_tab(browser, url, page, "chromium")
        self.hidden_tab(browser, page)
        self.refused_write(page)
        self.other_address(browser, site, page)
        self.page_and_keys(page)
        self.escape(browser, url, page)
        self.cleared_data_and_touch(browser, other_origin)
        self.failed_loads(browser, site)
        self.slow_download(browser, site)
        self.hostile_addresses(browser, third_origin)
        self.two_worlds(browser, third_origin)

    def space_without_freezing(self, page):
        """Space again and again, the panel open: the page's animation frames keep coming (the
        longest gap between two, measured in the page), and the panel keeps its last lines."""
        page.evaluate("""(() => { window.vandrelGaps = []; let last = 0;
            const tick = now => { if (last) window.vandrelGaps.push(now - last); last = now;
                                  requestAnimationFrame(tick); };
            requestAnimationFrame(tick); })()""")
        for number in range(6):
            page.key("space")
            page.wait_for(f"window.vandrelGaps.length > {(number + 1) * 20}", 15, f"frames after Space number {number + 2}")
        page.wait_for(f"{PANEL}.split({REPORT_LINE!r}).length > 3", 15, "the last reports in the panel")
        longest = page.evaluate("Math.max(...window.vandrelGaps)")
        lines = page.evaluate(f"{PANEL}.split('\\n').length")
        # A page that lays its panel out for each of Space's lines stops for a second or more;
        # the goal, a frame gap of 50 ms at most, is measured (docs/browser.md) on a machine not
        # loaded as these tests may load it.
        check(longest <= 250, f"Space froze the page: {longest:.0f} ms between two animation frames")
        check(lines <= 5001, f"the panel holds {lines} lines")
        print(f"space: seven times, the longest gap between animation frames {longest:.1f} ms, the panel at "
              f"{lines} lines")

    def wheel_scrolls(self, page):
        """The wheel over the canvas scrolls the reports: their panel at the bottom changes."""
        bottom = lambda: self.canvas(page).pixels[464 * 1280 * 3:600 * 1280 * 3]  # the heading, the first lines
        before = bottom()
        box = self.canvas_box(page)
        page.send("Input.dispatchMouseEvent", {"type": "mouseWheel", "x": box[0] + box[2] / 2,
                                               "y": box[1] + box[3] * 0.9, "deltaX": 0, "deltaY": 300})
        deadline = time.monotonic() + 10
        while bottom() == before:
            check(time.monotonic() < deadline, "the wheel did not scroll the reports")
            time.sleep(0.05)
        print("wheel: it scrolls the reports on the canvas")

    def focus_lost(self, page):
        """A key held while the window loses the focus: the player stops, though the key's own
        key-up never comes (it goes to whatever has the focus then)."""
        start = self.stable_canvas(page)
        one_step = self.step(page, "w", start, "a step up by the key")
        self.step(page, "s", one_step, "a step back down")
        # W goes down, and the window loses the focus in the same task: one step, as a tap.
        page.evaluate("""(() => {
            window.dispatchEvent(new KeyboardEvent('keydown', {code: 'KeyW', key: 'w', bubbles: true, cancelable: true}));
            window.dispatchEvent(new FocusEvent('blur')); })()""")
        deadline = time.monotonic() + 10
        while self.canvas(page).below(STATUS_TOP) == start.below(STATUS_TOP):
            check(time.monotonic() < deadline, "W held did not walk")
            time.sleep(0.02)
        still = self.stable_canvas(page)
        frames = page.evaluate("Module.vandrelFrames")
        page.wait_for(f"Module.vandrelFrames > {frames} + 30", 10, "frames after the focus was lost")
        after = self.canvas(page)
        page.evaluate("window.dispatchEvent(new KeyboardEvent('keyup', {code: 'KeyW', key: 'w', bubbles: true}))")
        if after.below(STATUS_TOP) != one_step.below(STATUS_TOP) or still.below(STATUS_TOP) != after.below(STATUS_TOP):
            self.fail_with_pictures("the player walks on after the window lost the focus", focus_step=one_step,
                                    focus_after=after)
        print("focus: W held, the window loses the focus, and the player stops")

    def closing_asks(self, browser, page):
        """Closing the tab asks first while a store is still open, and only then."""
        def dialogs():
            browser.send("Target.getTargets")  # reads what the browser sent meanwhile
            return [event for event in browser.events if event.get("method") == "Page.javascriptDialogOpening"]

        # A browser asks only on a page the player has used: a real key.
        page.key_event("keyDown", "1")
        page.key_event("keyUp", "1")
        browser.events.clear()
        page.evaluate("Module.vandrelStorage.open++")  # as while a transaction runs
        page.send("Page.close")
        asked = wait_for(dialogs, 10, "the question before closing a tab whose store is open")
        check(asked[0]["params"].get("type") == "beforeunload", f"closing the tab asked {asked[0]['params']}")
        page.send("Page.handleJavaScriptDialog", {"accept": False})
        page.evaluate("Module.vandrelStorage.open--")
        wait_stored(page, "the storage idle again")
        browser.events.clear()
        page.send("Page.close")
        wait_for(lambda: not any(target["targetId"] == page.target
                                 for target in browser.send("Target.getTargets")["targetInfos"]),
                 10, "the tab with nothing to store to close at once")
        check(not dialogs(), "closing a tab with nothing to store asked first")
        print("closing: the tab asks first while a store is open, and closes at once when none is")

    def hidden_tab(self, browser, page):
        # A hidden tab gets no frames: the game waits, and the frame that waited counts from
        # when the tab was shown again, so no frame time holds the gap.
        other = browser.open_page("about:blank")
        browser.send("Target.activateTarget", {"targetId": other.target})
        page.wait_for("document.hidden", 10, "the game's tab to be hidden behind another")
        hidden_frames = page.evaluate("Module.vandrelFrames")
        time.sleep(1.5)
        check(page.evaluate("Module.vandrelFrames") - hidden_frames <= 1, "a hidden tab went on drawing frames")
        other.close()
        browser.send("Target.activateTarget", {"targetId": page.target})
        page.wait_for(f"!document.hidden && Module.vandrelFrames > {hidden_frames} + 10", 10,
                      "frames once the tab is shown again")
        longest = page.evaluate("Math.max(...Module.vandrelFrameSeconds.slice(-20))")
        check(longest < 0.25, f"a frame time of {longest:.3f} s after the tab was hidden for 1.5 s")
        print(f"hidden tab: no frames while hidden; the longest frame time after it {longest * 1000:.1f} ms")

    def refused_write(self, page):
        # A write the browser's file system refuses (the chunks directory made read-only):
        # the change stays in memory, the red warning shows under the status line, and the
        # retry saves it once the directory can be written again, the warning gone.
        self.walk(page, STEPS + ["a"], "to the felled tree's cell")
        page.evaluate(f"Module.FS.chmod('/{CHUNKS_DIR}', 0o555)")
        page.key("left")
        page.wait_for(f"{PANEL}.includes('Collected Tree from Vec2i{{x = {SECOND_TREE[0]}, y = {SECOND_TREE[1]}}}')",
                      10, "the second tree to be felled")
        page.wait_for(f"{PANEL}.includes('Could not save chunk file')", 10, "the refused write to be reported")
        # Read out too, politely: the page's live region holds the warning.
        spoken = ax_node(page, "#spoken")
        check({"name": "live", "value": {"type": "token", "value": "polite"}} in spoken.get("properties", []),
              f"the page's spoken lines are no polite live region: {spoken}")
        check("Could not save chunk file" in page.evaluate("document.getElementById('spoken').textContent"),
              "the refused write is not in the page's spoken lines")
        deadline = time.monotonic() + 10
        while warning_pixels(self.canvas(page)) < 150:
            check(time.monotonic() < deadline, "no red warning under the status line while the change is unsaved")
            time.sleep(0.1)
        page.evaluate(f"Module.FS.chmod('/{CHUNKS_DIR}', 0o775)")
        page.wait_for(f"{PANEL}.includes('Saved chunk file')", 10, "the retry to save the change")
        deadline = time.monotonic() + 10
        while warning_pixels(self.canvas(page)) > 0:
            check(time.monotonic() < deadline, "the red warning stays once the change is saved")
            time.sleep(0.1)
        check(tile_at(page.read_file(f"/{CHUNKS_DIR}/0_0.chunk"), SECOND_TREE).type == 0,
              "the retried save does not hold the second felled tree")
        print("refused write: the change is kept, the red warning shows, and the retry saves it")

    def other_address(self, browser, site, running):
        """The game at another address of the site has its own world; a stored entry that holds
        no file is set aside as a damaged file, and the page's lines keep coming."""
        other = browser.open_page(site.url("/other/"))
        self.wait_running(other, "the game at /other/ while / plays")
        check(not other.evaluate("Module.vandrelRefused"), "the game at /other/ was refused")
        check(other.evaluate("Module.vandrelStorage.databaseName") != running.evaluate("Module.vandrelStorage.databaseName"),
              "the game at /other/ shares the world of /")
        wait_stored(other, "the new world at /other/ stored")
        entry = f"/{CHUNKS_DIR}/0_0.chunk"
        other.evaluate(f"""new Promise((done, failed) => {{
            const request = indexedDB.open(Module.vandrelStorage.databaseName);
            request.onerror = () => failed(request.error);
            request.onsuccess = () => {{
                const transaction = request.result.transaction('FILE_DATA', 'readwrite');
                transaction.objectStore('FILE_DATA').put({{timestamp: new Date(), mode: 0o100644}}, {entry!r});
                transaction.oncomplete = () => {{ request.result.close(); done(true); }};
                transaction.onabort = () => failed(transaction.error);
            }}; }})""")
        other.reload()
        self.wait_running(other, "/other/ with an empty entry at a chunk's name")
        check(other.read_file(entry + ".damaged") == b"", "the empty entry was not set aside as 0_0.chunk.damaged")
        check(f"Stored entry {entry} holds no file: moved it to {entry}.damaged" in self.panel(other),
              f"the page does not say that the entry was set aside: {self.panel(other)[:500]!r}")
        check("NOT STORED" not in other.evaluate("document.getElementById('storage').textContent"),
              "the page says that changes are not kept")
        other.key("space")
        settled_report(lambda: self.panel(other))
        other.wait_for("document.getElementById('remove-damaged') !== null", 10, "the set-aside file on the page")
        check("0_0.chunk.damaged" in other.evaluate("document.getElementById('damaged').textContent"),
              "the page does not name the set-aside file")
        other.evaluate("document.getElementById('remove-damaged').click()")
        check(not other.evaluate(f"Module.FS.analyzePath({entry + '.damaged'!r}).exists"), "the set-aside file stays")
        wait_stored(other, "the removal stored")
        other.reload()
        self.wait_running(other, "/other/ once the set-aside file was removed")
        check(not other.evaluate(f"Module.FS.analyzePath({entry + '.damaged'!r}).exists"),
              "the removed set-aside file is back after a reload")
        other.close()
        print("other address: plays beside /, with a world of its own; an entry without contents is set aside, "
              "the reports still reach the page, and the set-aside file is removed from the page")
        self.earlier_world(browser, site)

    def earlier_world(self, browser, site):
        """A world kept by an earlier version of the page for the whole site (emscripten's
        IDBFS, database "/data") is taken over on the first visit of an address."""
        page = browser.open_page(site.url("/nowasm/"))
        page.wait_for(f"{STATUS}.includes('could not be loaded')", 10, "the page without the game")
        felled = bytearray(self.desktop["chunks"]["0_0.chunk"])
        entries = {f"/{CHUNKS_DIR}/0_0.chunk": list(felled)}
        page.evaluate(f"""new Promise((done, failed) => {{
            const request = indexedDB.open('/data', 21);
            request.onupgradeneeded = () => request.result.createObjectStore('FILE_DATA');
            request.onerror = () => failed(request.error);
            request.onsuccess = () => {{
                const transaction = request.result.transaction('FILE_DATA', 'readwrite');
                const store = transaction.objectStore('FILE_DATA');
                let path = '';
                for (const part of {json.dumps(CHUNKS_DIR)}.split('/')) {{
                    path += '/' + part;
                    store.put({{timestamp: new Date(), mode: 0o40775}}, path);
                }}
                for (const [key, bytes] of Object.entries({json.dumps(entries)}))
                    store.put({{timestamp: new Date(), mode: 0o100644, contents: new Uint8Array(bytes)}}, key);
                transaction.oncomplete = () => {{ request.result.close(); done(true); }};
                transaction.onabort = () => failed(transaction.error);
            }}; }})""")
        page.close()
        page = browser.open_page(site.url("/earlier/"))
        self.wait_running(page, "/earlier/ on its first visit, with an earlier version's world")
        check(page.read_file(f"/{CHUNKS_DIR}/0_0.chunk") == bytes(felled),
              "the earlier version's chunk file was not taken over")
        check("taken over" in self.panel(page), f"the page does not say the world was taken over: "
                                                f"{self.panel(page)[:300]!r}")
        wait_stored(page, "the world taken over stored for /earlier/")
        page.reload()
        self.wait_running(page, "/earlier/ reloaded")
        check(page.read_file(f"/{CHUNKS_DIR}/0_0.chunk") == bytes(felled),
              "the world taken over is not kept for /earlier/")
        page.close()
        print("earlier world: the world an earlier version kept for the site is taken over on a first visit")

    def page_and_keys(self, page):
        """The browser keeps its own keys; the page's layout, icon and fullscreen."""
        page.evaluate("""(() => { window.vandrelPrevented = []; window.vandrelSpying = true;
            window.addEventListener('keydown', event => {
                if (!window.vandrelSpying) return;
                window.vandrelPrevented.push([event.code, event.ctrlKey, event.defaultPrevented]);
                event.preventDefault();  // the browser does not act on them here
            }); })()""")
        ctrl, shift = devtools.Page.CTRL, devtools.Page.SHIFT
        meta = devtools.Page.META
        browsers_keys = [("r", ctrl), ("l", ctrl), ("f", ctrl), ("d", ctrl), ("i", ctrl | shift), ("k", ctrl | shift),
                         ("tab", 0), ("f5", 0), ("r", meta), ("l", meta), ("q", meta), ("w", meta), ("s", meta)]
        # F1 twice: the keys shown over the world, and hidden again.
        games_keys = [("w", 0), ("a", 0), ("s", 0), ("d", 0), ("up", 0), ("down", 0), ("left", 0), ("right", 0),
                      ("space", 0), ("1", 0), ("f1", 0), ("f1", 0), ("pageup", 0), ("pagedown", 0), ("f11", 0)]
        for name, modifiers in browsers_keys + games_keys:
            page.key_event("keyDown", name, modifiers=modifiers)
            page.key_event("keyUp", name, modifiers=modifiers)
        seen = page.evaluate("window.vandrelPrevented")
        # F11 was the game's: it went fullscreen, and goes back.
        page.wait_for("!!document.fullscreenElement", 10, "F11 to show the game fullscreen")
        # Escape in fullscreen leaves it, and only that: no question, the reports (Space) still open.
        page.wait_for("!!Module.vandrelPanel", 10, "the reports' panel after Space")
        # The browser's own Escape, and one that a browser hands on to the page.
        for what, escape in (("the browser's", lambda: (page.key_event("keyDown", "escape"),
                                                          page.key_event("keyUp", "escape"))),
                             ("the page's", lambda: page.key("escape"))):
            page.wait_for("!!document.fullscreenElement", 10, f"fullscreen before {what} Escape")
            escape()
            page.wait_for("!document.fullscreenElement", 10, f"{what} Escape to leave fullscreen")
            frames = page.evaluate("Module.vandrelFrames")
            page.wait_for(f"Module.vandrelFrames > {frames} + 5", 10, f"frames after {what} Escape")
            check(not page.evaluate("document.getElementById('question').open"),
                  f"{what} Escape in fullscreen asked to end the game")
            check(page.evaluate("!!Module.vandrelPanel"),
                  f"{what} Escape in fullscreen closed the reports rather than fullscreen")
            page.key("f11")
        page.wait_for("!!document.fullscreenElement", 10, "F11 again to show the game fullscreen")
        page.key("f11")
        page.wait_for("!document.fullscreenElement", 10, "F11 to leave fullscreen")
        check(len(seen) == len(browsers_keys) + len(games_keys), f"the page saw the keys {seen}")
        taken = [code for code, _, prevented in seen[:len(browsers_keys)] if prevented]
        check(not taken, f"the page takes the browser's keys {taken}")
        left = [code for code, _, prevented in seen[len(browsers_keys):] if not prevented]
        check(not left, f"the game's keys {left} are left to the browser")
        print("keys: Ctrl+R, Ctrl+L, Ctrl+F, Ctrl+D, Ctrl+Shift+I, Ctrl+Shift+K, Tab, F5 and Meta (Cmd) with R, L, Q, "
              "W and S are the browser's; the game's keys (F1 and the Page keys among them) are the game's")
        page.evaluate("window.vandrelSpying = false")

        # Folded, as a click on it leaves it: the game takes the room.
        page.evaluate("document.getElementById('panel').open = false")
        sizes = {}
        for width, height in ((1280, 800), (800, 300)):
            page.send("Emulation.setDeviceMetricsOverride", {"width": width, "height": height,
                                                             "deviceScaleFactor": 1, "mobile": False})
            page.wait_for(f"innerWidth === {width} && innerHeight === {height}", 10, "the window's new size")
            sizes[width] = page.evaluate("""(() => { const canvas = document.getElementById('canvas');
                const box = canvas.getBoundingClientRect();
                return [box.width, box.height, getComputedStyle(canvas).imageRendering,
                        document.documentElement.scrollHeight <= innerHeight]; })()""")
        check(sizes[1280][:2] == [1280, 720], f"at 1280 x 800 the canvas is shown at {sizes[1280][:2]}")
        shown = sizes[800]
        check(shown[0] <= 800 and abs(shown[0] / shown[1] - 16 / 9) < 0.01,
              f"the canvas is shown at {shown[0]} x {shown[1]} in an 800 x 300 window")
        check(shown[2] in ("pixelated", "crisp-edges"), f"the canvas is scaled with image-rendering {shown[2]!r}")
        check(shown[3], "the page is taller than an 800 x 300 window")
        for key in ("down", "space", "right"):
            page.key(key)
        time.sleep(0.3)
        check(page.evaluate("scrollY") == 0, f"the game's keys scrolled the page to {page.evaluate('scrollY')}")
        # The page's icon is the game's largest window icon.
        icon = page.evaluate("""new Promise(done => {
            const link = document.querySelector('link[rel="icon"]');
            if (!link) return done(null);
            const image = new Image();
            image.onload = () => done([image.naturalWidth, image.naturalHeight]);
            image.onerror = () => done(null);
            image.src = link.href; })""")
        check(icon == [256, 256], f"the page's icon is {icon}, not the game's 256 x 256 icon")
        # The canvas has a name for a screen reader, and Tab reaches it with a visible outline.
        canvas = ax_node(page, "#canvas")
        check("Vandrel game" in canvas.get("name", {}).get("value", ""), f"the canvas has no accessible name: {canvas}")
        page.evaluate("document.activeElement && document.activeElement.blur()")
        page.key_event("keyDown", "tab")
        page.key_event("keyUp", "tab")
        focus = page.wait_for("document.activeElement === canvas && [canvas.matches(':focus-visible'), "
                              "getComputedStyle(canvas).outlineStyle, parseFloat(getComputedStyle(canvas).outlineWidth)]",
                              10, "Tab to focus the canvas")
        check(focus[0] and focus[1] != "none" and focus[2] >= 2, f"the focused canvas shows no outline: {focus}")
        keys_text = page.evaluate("document.getElementById('keys').textContent")
        check("W A S D" in keys_text and "Space" in keys_text, f"the page shows the keys as {keys_text!r}")
        # Alt+Enter: the game fills the screen and back, the canvas's pixels unchanged.
        page.key("enter", alt=True)
        page.wait_for("document.fullscreenElement && document.fullscreenElement.id === 'game'", 10,
                      "Alt+Enter to show the game fullscreen")
        check(page.evaluate("[canvas.width, canvas.height]") == [1280, 720], "fullscreen changed the canvas")
        page.key("enter", alt=True)
        page.wait_for("!document.fullscreenElement", 10, "Alt+Enter again to leave fullscreen")
        print(f"page: at 1280 x 800 the canvas is 1280 x 720; at 800 x 300 {shown[0]:.0f} x {shown[1]:.0f} "
              f"unsmoothed, keys never scroll, the keys and the game's icon are on the page, the canvas has a name "
              f"and a focus outline, Alt+Enter goes fullscreen and back")

    def escape(self, browser, url, page):
        """Escape only asks; answered yes, the game ends and a waiting tab plays."""
        waiting = browser.open_page(url)
        waiting.wait_for("window.Module && Module.vandrelRefused === true", 30, "the waiting tab refused")
        browser.send("Target.activateTarget", {"targetId": page.target})
        # Space above opened the reports on the canvas: the first Escape closes them, and asks nothing.
        page.key("escape")
        time.sleep(1)
        check(not page.evaluate("document.getElementById('question').open"),
              "Escape asked to end the game while the reports were showing")
        check("has ended" not in page.evaluate(STATUS), "Escape ended the game while the reports were showing")
        page.key("escape")
        page.wait_for("document.getElementById('question').open", 10, "Escape to ask")
        self.dialog_keys(page)
        page.key("n")
        page.wait_for("!document.getElementById('question').open", 10, "N to go on playing")
        frames = page.evaluate("Module.vandrelFrames")
        page.wait_for(f"Module.vandrelFrames > {frames} + 10", 10, "the game to go on after N")
        page.key("escape")
        page.wait_for("document.getElementById('question').open", 10, "Escape to ask again")
        page.key("y")
        page.wait_for(f"{STATUS}.includes('has ended (status 0)')", 10, "Y to end the game with status 0")
        browser.send("Target.activateTarget", {"targetId": waiting.target})
        self.wait_running(waiting, "the waiting tab once the game in the first has ended")
        waiting.close()
        page.close()
        print("escape: closes the reports on the canvas first, then asks; N plays on, Y ends the game, and the "
              "waiting tab starts by itself")

    def dialog_keys(self, page):
        """While "End the game?" asks: a modal dialog with the focus on its buttons, Tab moving
        between them, and the browser's keys (with Ctrl or Meta, F5, Tab) never prevented."""
        check(page.evaluate("document.getElementById('question').matches('dialog:modal')"), "the question is no modal dialog")
        role = ax_node(page, "#question").get("role", {}).get("value")
        check(role == "dialog", f"the question is a {role!r} to a screen reader, not a dialog")
        check(page.evaluate("document.activeElement.id") == "end-yes", "the question does not have the focus")
        page.evaluate("""(() => { window.vandrelDialogKeys = [];
            window.addEventListener('keydown', event => {
                window.vandrelDialogKeys.push([event.code, event.defaultPrevented]);
                if (event.code !== 'Tab') event.preventDefault();  // no reload here
            }); })()""")
        page.key_event("keyDown", "tab")
        page.key_event("keyUp", "tab")
        page.wait_for("document.activeElement.id === 'end-no'", 10, "Tab to move to the dialog's other button")
        ctrl, meta = devtools.Page.CTRL, devtools.Page.META
        for name, modifiers in (("r", ctrl), ("l", ctrl), ("r", meta), ("f5", 0)):
            page.key_event("keyDown", name, modifiers=modifiers)
            page.key_event("keyUp", name, modifiers=modifiers)
        taken = [code for code, prevented in page.evaluate("window.vandrelDialogKeys") if prevented]
        check(not taken, f"while the dialog asks, the page takes the browser's keys {taken}")
        check(page.evaluate("document.getElementById('question').open"), "the browser's keys closed the question")
        print("dialog: modal, the focus on its buttons, Tab moves between them, Ctrl+R, Ctrl+L, Meta+R, F5 and Tab "
              "are the browser's")

    def cleared_data_and_touch(self, browser, site):
        """On another origin: the site's data cleared after a felling, with no change afterwards,
        and the world is stored again; cleared again, a felling after it is stored too; then a
        touch screen plays the game."""
        url = site.url("/")
        # Counts the page's requests for persistent storage, and for a sideways screen.
        spy = """window.vandrelPersistCalls = 0;
            if (navigator.storage && navigator.storage.persist) {
                const persist = navigator.storage.persist.bind(navigator.storage);
                navigator.storage.persist = () => { window.vandrelPersistCalls++; return persist(); };
            }
            window.vandrelLocks = [];
            if (screen.orientation) {
                screen.orientation.lock = kind => { window.vandrelLocks.push(kind); return Promise.resolve(); };
            }"""
        page = browser.open_page(url, before_scripts=spy)
        self.wait_running(page, "a second origin")
        self.focus_lost(page)
        page.reload()
        self.wait_running(page, "a second origin, reloaded")
        self.walk(page, STEPS, "to the tree on the second origin")
        wait_stored(page, "the walk stored")
        check(page.evaluate("window.vandrelPersistCalls") == 0, "persistent storage asked for before any change")
        self.fell(page, "chromium")
        wait_stored(page, "the felling stored")
        check(page.evaluate("window.vandrelPersistCalls") >= 1, "persistent storage was never asked for")
        storage_line = page.evaluate("document.getElementById('storage').textContent")
        check("persistent storage" in storage_line, f"the page does not say whether storage is persistent: "
                                                    f"{storage_line!r}")

        def clear():
            losses = page.evaluate("Module.vandrelStorage.losses")
            page.send("Storage.clearDataForOrigin", {"origin": url.rstrip("/"), "storageTypes": "all"})
            # The page may open its database again at once, so an empty list of databases may never
            # be seen: the page noticing the loss is what says the data is gone.
            page.wait_for(f"Module.vandrelStorage.losses > {losses}", 10, "the page to notice its site's data cleared")

        # Cleared, and nothing changes afterwards: the world is stored again all the same.
        clear()
        wait_stored(page, "the world stored again after the site's data was cleared")
        page.reload()
        self.wait_running(page, "the second origin after the reload")
        check(tile_at(page.read_file(f"/{CHUNKS_DIR}/0_0.chunk"), TREE).type == 0,
              "the site's data cleared with no change afterwards: the felled tree is back after a reload")
        print(f"cleared data: the world is stored again at once, the felled tree kept; persistent storage asked "
              f"({storage_line!r})")
        clear()
        self.touch(page)
        page.close()

    def touch(self, page):
        """A phone: upright and sideways, touch and no keyboard."""
        page.send("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 2})
        heights = {}
        for width, height in ((844, 390), (390, 844)):
            page.send("Emulation.setDeviceMetricsOverride", {"width": width, "height": height, "deviceScaleFactor": 3,
                                                             "mobile": True})
            page.wait_for(f"innerWidth === {width} && {FITTED}", 10, f"the canvas to fill its room on a {width} x "
                                                                       f"{height} screen")
            self.stable_canvas(page)
            box = self.canvas_box(page)
            picture = self.canvas(page)
            rows = [y for y in range(20, min(picture.height, 120))
                    if any(picture.at(x, y) == STATUS_RED for x in range(picture.width))]
            check(rows, f"no status line on a {width} x {height} screen")
            # Its first line: the rows with its text from the first on, up to the first without.
            line = next((number for number, row in enumerate(rows) if row != rows[0] + number), len(rows))
            heights[(width, height)] = line * box[3] / picture.height
        small = {size: round(value, 1) for size, value in heights.items() if value < 11}
        check(not small, f"the status line's text is under 11 CSS pixels tall: {small}")
        box = self.canvas_box(page)
        check(box[2] == 390, f"on a 390 x 844 screen the canvas is {box[2]} wide")

        def touch(kind, cell_x, cell_y, pixel=None):
            # Where the canvas is now: the page's panel, opened or folded, moves it.
            left, top, shown_width, shown_height, width, height = page.evaluate(
                "(() => { const b = canvas.getBoundingClientRect(); "
                "return [b.left, b.top, b.width, b.height, canvas.width, canvas.height]; })()")
            at = pixel or (width / 2 + cell_x * CELL, height / 2 + cell_y * CELL)
            points = [] if kind == "touchEnd" else [{"x": left + at[0] * shown_width / width,
                                                     "y": top + at[1] * shown_height / height}]
            page.send("Input.dispatchTouchEvent", {"type": kind, "touchPoints": points})

        def tap(cell_x, cell_y, pixel=None):
            touch("touchStart", cell_x, cell_y, pixel)
            touch("touchEnd", cell_x, cell_y, pixel)

        # The four cells next to the player: each tap is that arrow, pressed once.
        # Each key as the game is handed it (the page's script is minified: its own names are not
        # to be reached from here, the game's entry on Module is).
        page.evaluate("""(() => { window.vandrelSent = []; const send = Module._vandrel_page_key;
            const spy = (code, down, repeat) => {
                let name = '';
                for (let at = code; Module.HEAPU8[at] !== 0; ++at) name += String.fromCharCode(Module.HEAPU8[at]);
                window.vandrelSent.push([name, down !== 0]);
                const result = send(code, down, repeat);
                Module._vandrel_page_key = spy;
                return result;
            };
            Module._vandrel_page_key = spy;
            })()""")
        for cell, arrow in (((0, -1), "ArrowUp"), ((0, 1), "ArrowDown"), ((-1, 0), "ArrowLeft"), ((1, 0), "ArrowRight")):
            page.evaluate("window.vandrelSent.length = 0")
            tap(*cell)
            sent = page.wait_for("window.vandrelSent.length >= 2 && window.vandrelSent", 10, f"the tap on {cell}")
            check(sent == [[arrow, True], [arrow, False]], f"a tap on the cell {cell} beside the player sent {sent}")
        # A tap three cells to the right steps one cell: the canvas then shows what one step right by
        # the key shows (the status line's cell among it; in the lake every cell looks alike), also
        # 30 frames later: no walk follows.
        # The lines under the canvas take its room: a clearing's "NOT STORED" gone first.
        wait_stored(page, "the world stored again after the second clearing")
        start = self.stable_canvas(page)
        one_step = self.step(page, "d", start, "a step right by the key")
        two_steps = self.step(page, "d", one_step, "a second step right by the key")
        back = self.walk(page, ["a", "a"], "back to the start by the keys")
        if back.below(STATUS_TOP) != start.below(STATUS_TOP):
            self.fail_with_pictures("two steps right and back left by the keys do not show the same canvas again",
                                    keys_start=start, keys_back=back)
        tap(3, 0)
        deadline = time.monotonic() + 10
        while self.canvas(page).below(STATUS_TOP) == start.below(STATUS_TOP):
            check(time.monotonic() < deadline, "a tap beside the player did not move it")
            time.sleep(0.03)
        after = self.stable_canvas(page)
        frames = page.evaluate("Module.vandrelFrames")
        page.wait_for(f"Module.vandrelFrames > {frames} + 30", 10, "frames after the tap")
        later = self.canvas(page)
        if after.below(STATUS_TOP) != one_step.below(STATUS_TOP) or later.below(STATUS_TOP) != after.below(STATUS_TOP):
            self.fail_with_pictures("a tap beside the player did not step exactly once", tap_before=start,
                                    tap_after=after, tap_later=later, key_step=one_step)
        # Held, it walks on: from one step right, further than the step a touch makes at once.
        stepped = (one_step.below(STATUS_TOP), two_steps.below(STATUS_TOP))
        touch("touchStart", 3, 0)
        deadline = time.monotonic() + 10
        while self.canvas(page).below(STATUS_TOP) in stepped:
            check(time.monotonic() < deadline, "a finger held right of the player did not walk on")
            time.sleep(0.03)
        touch("touchEnd", 3, 0)
        check(self.stable_canvas(page).below(STATUS_TOP) not in stepped,
              "a finger held right of the player walked no further than one step")
        # Back to the start cell, walked by keys, then onto the felled tree's cell: the tap left fells
        # the next tree, the first change since the site's data was cleared again.
        page.reload()
        self.wait_running(page, "the phone after a reload")
        self.walk(page, STEPS + ["a"], "onto the felled tree's cell")
        tap(-1, 0)
        page.wait_for(f"{PANEL}.includes('Collected Tree from Vec2i{{x = {SECOND_TREE[0]}, y = {SECOND_TREE[1]}}}')",
                      10, "a tap on the tree beside the player to fell it")
        wait_stored(page, "the felling after the second clearing stored")
        # The reports' button opens the panel; a swipe up on it scrolls it, its X closes it, and the
        # button again closes it too.
        button = "button[data-key=Space]"

        def tap_page(selector):
            # Where the button is now: the page's panel, opened or folded, moves it.
            point = page.evaluate(f"(() => {{ const b = document.querySelector({selector!r}).getBoundingClientRect(); "
                                  f"return [b.left + b.width / 2, b.top + b.height / 2]; }})()")
            for kind in ("touchStart", "touchEnd"):
                page.send("Input.dispatchTouchEvent", {"type": kind, "touchPoints": [] if kind == "touchEnd" else
                                                       [{"x": point[0], "y": point[1]}]})

        tap_page(button)
        page.wait_for(f"Module.vandrelPanel && {FITTED}", 10, "the reports' panel on the canvas")
        shown = self.stable_canvas(page)
        panel = page.evaluate("Module.vandrelPanel")
        area, mark = panel["area"], panel["close"]
        middle = (area[0] + area[2] / 2, area[1] + area[3] / 2)
        touch("touchStart", 0, 0, middle)
        for step in range(1, 6):
            touch("touchMove", 0, 0, (middle[0], middle[1] - step * 20))
        touch("touchEnd", 0, 0)
        deadline = time.monotonic() + 10
        while self.canvas(page).pixels[int(area[1]) * shown.width * 3:] == shown.pixels[int(area[1]) * shown.width * 3:]:
            check(time.monotonic() < deadline, "a swipe on the reports' panel did not scroll it")
            time.sleep(0.05)
        check(page.evaluate("Module.vandrelPanel") is not None, "a swipe on the reports closed them")
        tap(0, 0, (mark[0] + mark[2] / 2, mark[1] + mark[3] / 2))
        page.wait_for("Module.vandrelPanel === null", 10, "a tap on the panel's X to close it")
        tap_page(button)
        page.wait_for("Module.vandrelPanel", 10, "the reports' button to open the panel again")
        tap_page(button)
        page.wait_for("Module.vandrelPanel === null", 10, "the reports' button again to close the panel")
        page.reload()
        self.wait_running(page, "the phone after the tap's felling")
        check(tile_at(page.read_file(f"/{CHUNKS_DIR}/0_0.chunk"), SECOND_TREE).type == 0,
              "the tree felled after the site's data was cleared again is back after a reload")
        # The fullscreen button, tapped: the game fills the screen and asks to turn sideways.
        tap_page("#fullscreen")
        page.wait_for("document.fullscreenElement && document.fullscreenElement.id === 'game'", 10,
                      "the fullscreen button to show the game fullscreen")
        page.wait_for("window.vandrelLocks.includes('landscape')", 10, "fullscreen on a phone to ask to turn sideways")
        page.evaluate("document.exitFullscreen()")
        print(f"touch: the status line is {heights[(390, 844)]:.1f} CSS pixels tall upright, "
              f"{heights[(844, 390)]:.1f} sideways; taps on the four next cells are the four arrows, a tap beside "
              f"the player steps one cell and a hold walks on, a tap fells the tree beside the player (kept after "
              f"the site's data was cleared), a swipe scrolls the reports, their X and the button close them, "
              f"fullscreen turns the game sideways")

    def canvas_box(self, page):
        return page.evaluate("(() => { const b = document.getElementById('canvas').getBoundingClientRect(); "
                             "return [b.left, b.top, b.width, b.height]; })()")

    def hostile_addresses(self, browser, site):
        """Addresses the game refuses: a refusal that says what to do in a browser, nothing
        in IndexedDB, no new world; a recording that is none, refused under its own name."""
        cases = [("?world=../../x", "--world='../../x'"), ("?world=nul%00x", "control character"),
                 ("?world=.hidden", "--world='.hidden'"), ("?world=a%2Fb", "--world='a/b'"),
                 ("?world=tab%09x", "control character"), ("?seed=12x", "--seed='12x'"),
                 ("?replay=not-a-recording.vrec", "not-a-recording.vrec")]
        for query, named in cases:
            page = browser.open_page(site.url("/" + query))
            try:
                said = page.wait_for(f"""(() => {{ const text = {STATUS} + ' ' + {PANEL};
                    return text.includes("Change the page's address") || text.includes('has ended (status 2)')
                        ? text : null; }})()""", 15, f"{query}: the refusal")
                check(named in said, f"{query}: the refusal does not name {named!r}: {said[:400]!r}")
                check("vandrel --help" not in said and "/replay.vrec" not in said and "A new world" not in said
                      and "Reload the page" not in said,
                      f"{query}: the page says {said[:400]!r}")
                databases = page.evaluate("indexedDB.databases().then(list => list.map(d => d.name))")
                check(databases == [], f"{query}: the browser's storage holds {databases}")
            finally:
                page.close()
        print(f"hostile addresses: {', '.join(query for query, _ in cases)} are refused with what to do in a "
              f"browser, and leave no database")

    def two_worlds(self, browser, site):
        """Two tabs on two worlds play side by side and fell their trees; the site's data cleared,
        each stores its own world again, and neither loses the other's."""
        pages = {}
        for name in ("a", "b"):
            pages[name] = browser.open_page(site.url(f"/?world={name}"))
            self.wait_running(pages[name], f"the world {name}", f"data/worlds/{name}/chunks")
        for name, page in pages.items():
            check(not page.evaluate("Module.vandrelRefused"), f"the world {name} was refused beside the other")
        for name, page in pages.items():
            browser.send("Target.activateTarget", {"targetId": page.target})
            self.walk(page, STEPS, f"the world {name} to its tree")
            page.key("left")
            page.wait_for(f"{PANEL}.includes({FELLED_LINE!r})", 10, f"{name}: the felled tree")
            wait_stored(page, f"{name}: the felling stored")
        page = pages["a"]
        losses = [p.evaluate("Module.vandrelStorage.losses") for p in pages.values()]
        page.send("Storage.clearDataForOrigin", {"origin": site.url("").rstrip("/"), "storageTypes": "all"})
        for (name, other), lost in zip(pages.items(), losses):
            other.wait_for(f"Module.vandrelStorage.losses > {lost}", 10, f"{name}: the site's data cleared")
            wait_stored(other, f"{name}: stored again")
        for name, page in pages.items():
            browser.send("Target.activateTarget", {"targetId": page.target})  # a hidden tab draws no frames
            page.reload()
            self.wait_running(page, f"the world {name} reloaded", f"data/worlds/{name}/chunks")
            chunk = page.read_file(f"/data/worlds/{name}/chunks/0_0.chunk")
            check(chunk is not None and tile_at(chunk, TREE).type == 0, f"the world {name} lost its felled tree")
            page.close()
        print("two worlds: ?world=a and ?world=b play in two tabs, both fell trees and keep them through the "
              "site's data cleared")

    def failed_loads(self, browser, site):
        # A missing, damaged or cut file of the game's: each named, with what to do.
        for place, name in (("nowasm", "vandrel.wasm"), ("nodata", "vandrel.data"), ("badwasm", "vandrel.wasm"),
                            ("badjs", "vandrel.js"), ("cutjs", "vandrel.js")):
            page = browser.open_page(site.url(f"/{place}/"))
            said = page.wait_for(f"{STATUS}.includes('damaged or incomplete') && {STATUS}", 10,
                                 f"/{place}/: the page to say that its files are damaged or incomplete")
            check(f"{name} " in said and "Reload the page" in said and "the site is broken" in said,
                  f"/{place}/ says {said!r}")
            print(f"failed load: /{place}/ says {said[:110]!r}...")
            page.close()
        page = browser.open_page(site.url("/nowasm/"))
        page.wait_for(f"{STATUS}.includes('vandrel.wasm could not be loaded (HTTP 404')", 10,
                      "the page to say that vandrel.wasm is missing")
        # The title and the icon are the page's own, with no game to set them.
        icon = page.evaluate("""new Promise(done => {
            const image = new Image();
            image.onload = () => done([document.title, image.naturalWidth, image.naturalHeight]);
            image.onerror = () => done(null);
            image.src = document.querySelector('link[rel="icon"]').href; })""")
        check(icon == ["Vandrel game", 256, 256], f"without the game the page's title and icon are {icon}")
        page.navigate("file://" + os.path.join(self.args.site, "index.html"))
        page.wait_for(f"{STATUS}.includes('has to come from a web server')", 10,
                      "the page opened as a file to say that it needs a web server")
        page.close()
        without_webgl = devtools.Browser(self.args.chromium, extra_args=["--disable-webgl"])
        try:
            page = without_webgl.open_page(site.url("/"))
            page.wait_for(f"{STATUS}.includes('no WebGL')", 10, "a browser without WebGL to say so")
        finally:
            without_webgl.close()
        print("failed loads: a missing vandrel.wasm, a page opened as a file and a browser without WebGL say what "
              "failed; the title and icon are the page's own")

    def slow_download(self, browser, site):
        """On a slow network the page counts what has come of every file, vandrel.js too: the
        count moves while vandrel.js is still on its way."""
        page = browser.open_page("about:blank", before_scripts="""window.vandrelSeen = [];
            new MutationObserver(() => { const status = document.getElementById('status');
                if (status) window.vandrelSeen.push([performance.now(), status.textContent]); })
                .observe(document, {subtree: true, childList: true, characterData: true});""")
        page.send("Network.enable")
        page.send("Network.setCacheDisabled", {"cacheDisabled": True})
        page.send("Network.emulateNetworkConditions", {"offline": False, "latency": 20, "downloadThroughput": 40000,
                                                       "uploadThroughput": 40000})
        browser.events.clear()
        page.navigate(site.url("/"))
        page.wait_for("window.vandrelScriptWhole === true", 60, "the game's script on a slow network")
        seen = page.evaluate("window.vandrelSeen")
        counts = [(at, text) for at, text in seen if text.startswith("Downloading the game:")
                  and not text.startswith("Downloading the game: 0 of")]
        check(counts, f"no count of the download: {[text for _, text in seen][:8]}")
        running = [at for at, text in seen if text.startswith("Starting")]
        check(running and counts[0][0] < running[0] and len({text for _, text in counts}) > 3,
              f"the count did not move while the files came: {[text for _, text in seen][:12]}")
        # Counted from the first bytes, not once the script has come (the browser's own timing of it).
        script_done = page.evaluate("performance.getEntriesByType('resource')"
                                    ".filter(entry => entry.name.endsWith('/vandrel.js'))[0].responseEnd")
        check(counts[0][0] < script_done, f"the first count came at {counts[0][0]:.0f} ms, once vandrel.js had come "
                                          f"({script_done:.0f} ms)")
        # Every file is counted: the whole is what the three files hold.
        whole = sum(os.path.getsize(os.path.join(self.args.site, name))
                    for name in ("vandrel.js", "vandrel.wasm", "vandrel.data"))
        last = counts[-1][1]
        check(last.endswith(f" of {-(-whole // 1024)} KB"), f"the count ends at {last!r}, the files hold {whole} bytes")
        page.send("Network.emulateNetworkConditions", {"offline": False, "latency": 0, "downloadThroughput": -1,
                                                       "uploadThroughput": -1})
        page.close()
        print(f"slow network: the count moves from {counts[0][0]:.0f} ms on ({counts[0][1]!r}, then "
              f"{len(counts)} counts before the game starts; vandrel.js whole at {script_done:.0f} ms)")

    # ---- firefox ----

    def run_firefox(self, browser, site):
        url = site.url("/")
        page = browser.open_page(url)
        self.first_frame(page, "firefox")
        page.key("space")
        check(settled_report(lambda: self.panel(page)) == self.desktop["report"],
              "firefox: Space printed another report in the panel")
        self.space_without_freezing(page)
        self.walk_to_tree(page, "firefox")
        self.fell(page, "firefox")
        wait_stored(page, "firefox: the felling stored")
        page.reload()
        count = self.check_world(page, "firefox", "after a reload")
        check(any(FELLED_LINE in (text or "").split("\n") for text in browser.console_lines()),
              "firefox: the line of the felled tree is not in the console")
        print(f"firefox: fell and reload: the tree stays felled; {count} chunk files equal the desktop's")
        self.second_tab(browser, url, page, "firefox").close()

    def run_firefox_private(self, browser, site):
        page = browser.open_page(site.url("/"))
        self.wait_running(page, "firefox: a private window")
        page.wait_for("document.getElementById('storage').textContent.includes('Private window')", 10,
                      "firefox: the page to say that a private window keeps nothing")
        print("firefox: a private window says that it keeps nothing once closed")


class Site:
    """The web build served by python3's http.server on a port of its own (an origin of its
    own): at /, at /other/ and /earlier/ (the same game at other addresses) and at /nowasm/
    (without vandrel.wasm)."""

    # Places whose files are broken: the file left out, or what stands in its place.
    BROKEN = {"nowasm": ("vandrel.wasm", None), "nodata": ("vandrel.data", None),
              "badwasm": ("vandrel.wasm", lambda data: data[:4096] + bytes([0xff]) * 64 + data[4096 + 64:]),
              "badjs": ("vandrel.js", lambda data: b")}{" + data),  # no script can start so
              "cutjs": ("vandrel.js", lambda data: data[:len(data) // 2])}

    def __init__(self, site_dir):
        self.root = tempfile.mkdtemp(prefix="vandrel-web-site-")
        for place in ("other", "earlier", *self.BROKEN):
            os.mkdir(os.path.join(self.root, place))
        for name in SITE_FILES:
            for place in ("", "other", "earlier"):
                os.symlink(os.path.join(site_dir, name), os.path.join(self.root, place, name))
            for place, (broken, make) in self.BROKEN.items():
                if name != broken:
                    os.symlink(os.path.join(site_dir, name), os.path.join(self.root, place, name))
                elif make is not None:
                    with open(os.path.join(site_dir, name), "rb") as source, \
                            open(os.path.join(self.root, place, name), "wb") as out:
                        out.write(make(source.read()))
        with open(os.path.join(self.root, "not-a-recording.vrec"), "wb") as junk:
            junk.write(b"no recording at all\n")
        self.port = free_port()
        self.server = subprocess.Popen([sys.executable, "-m", "http.server", str(self.port), "--bind", "127.0.0.1",
                                        "--directory", self.root], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def close(self):
        self.server.terminate()
        self.server.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def ax_node(page, selector):
    """What the browser tells a screen reader of the element: role, name, properties."""
    root = page.send("DOM.getDocument")["root"]["nodeId"]
    node = page.send("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
    return page.send("Accessibility.getPartialAXTree", {"nodeId": node, "fetchRelatives": False})["nodes"][0]


def above(picture, rows):
    """The picture's top `rows` rows."""
    return Image(picture.width, rows, picture.pixels[:rows * picture.width * 3])


def shift_of(before, after, rows=(120, 200)):
    """How many pixels the world moved left between two pictures, in the rows given, above the
    player and below the text (0 to 3 cells); None when no shift makes them agree."""
    if after.width != before.width:
        return None
    # A canvas that grew or shrank meanwhile (the page's bars) keeps the player at its centre.
    down = (after.height - before.height) // 2
    top = min(rows[1], before.height // 2 - 40, after.height // 2 - 40 - down)
    for shift in range(0, 4 * CELL + 1):
        if all(after.pixels[((y + down) * after.width) * 3:((y + down) * after.width + after.width - shift) * 3] ==
               before.pixels[(y * before.width + shift) * 3:(y * before.width + before.width) * 3]
               for y in range(top - 40, top)):
            return shift
    return None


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
    parser.add_argument("--engines", default="chromium,firefox", help="the browsers to run, comma-separated")
    args = parser.parse_args()
    for name in ("game", "repo", "site"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    engines = args.engines.split(",")
    binaries = {"chromium": devtools.find_chromium(), "firefox": bidi.find_firefox()}
    for engine in engines:
        if binaries.get(engine) is None:
            print(f"web test: {engine} is missing (scripts/setup.sh installs it)")
            return 1
    args.chromium = binaries["chromium"]
    run = Run(args)
    sites = []
    browsers = []  # (engine, browser), whose consoles a failure prints
    try:
        run.run_desktop()
        if "chromium" in engines:
            sites += [Site(args.site), Site(args.site), Site(args.site)]
            browser = devtools.Browser(binaries["chromium"])
            browsers.append(("chromium", browser))
            try:
                run.run_chromium(browser, sites[0], sites[1], sites[2])
            finally:
                browser.close()
        if "firefox" in engines:
            sites.append(Site(args.site))
            display = Display(1400, 1000)
            browser = None
            try:
                for private, case in ((False, run.run_firefox), (True, run.run_firefox_private)):
                    browser = bidi.Browser(binaries["firefox"], free_port(), display, private=private)
                    browsers.append(("firefox, a private window" if private else "firefox", browser))
                    case(browser, sites[-1])
                    browser.close()
                    browser = None
            finally:
                if browser is not None:
                    browser.close()
                display.close()
        shutil.rmtree(run.keep, ignore_errors=True)
        print("web test: passed")
        return 0
    except (Failure, devtools.BrowserError) as failure:
        # What the pages printed (the game's lines, its standard error among them) and threw.
        for engine, browser in browsers[-1:]:
            lines = "\n".join(entry or "" for entry in browser.console_lines()).splitlines()
            print(f"--- the last lines of the pages' consoles in {engine}:\n" + "\n".join(lines[-CONSOLE_LINES:]))
        print(f"web test: FAILED: {failure}")
        return 1
    finally:
        for site in sites:
            site.close()


if __name__ == "__main__":
    sys.exit(main())

