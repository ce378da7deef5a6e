#!/usr/bin/env python3
# Recorded games and worlds of one's own in a real browser (Debian's headless chromium through
# the DevTools protocol), the web build served from python3's http.server on 127.0.0.1:
# - every committed recording, given through the page's address (?replay=URL), replays to the
#   digest and frames the table commits, as on the desktop and every cross target, and the
#   replay draws its text: the status line's pixels are on the canvas;
# - one given through the page's file picker (?replay) does too;
# - ?world=NAME&seed=N plays a world of that name made with that seed: its seed file and its
#   first chunk file are what the desktop game and vandrel-terrain make for it, and the game is
#   recorded beside its world as on the desktop.
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [HERE, os.path.join(REPO, "tools")]

import devtools  # noqa: E402
from support.checks import Failure, check, free_port, wait_for  # noqa: E402
from support.recording import read_digests  # noqa: E402

RECORDINGS = os.path.join(REPO, "tests", "data", "recordings")
LINE = re.compile(r"replay of .+?: (\d+) frames, the player at (.*), digest ([0-9a-f]{16}): (.*)")
SEED = 987654321
STATUS_RED = (230, 41, 55)
# The status line's rows on the canvas, below the frame counter.
STATUS_ROWS = range(25, 50)


def status_line_pixels(page):
    """How many pixels of the canvas's status line rows are in the status line's colour."""
    width, _, rgba = page.canvas_rgba()
    red = bytes(STATUS_RED)
    return sum(1 for y in STATUS_ROWS for x in range(width)
               if rgba[(y * width + x) * 4:(y * width + x) * 4 + 3] == red)


def replay_line(page, name, what, timeout):
    """The replay's line, once the page's panel shows it: it names the recording's own file."""
    found = page.wait_for("""(() => { const panel = document.getElementById('output');
        const line = panel && panel.textContent.split('\\n').find(l => l.startsWith('replay of '));
        return line || null; })()""", timeout, f"{what}: the replay's line in the panel")
    match = LINE.fullmatch(found)
    check(match is not None and found.startswith(f"replay of {name}: "), f"{what}: the replay's line is {found!r}")
    return match


def check_as_committed(match, name, table, what):
    digest, frames = table[name]
    check(match.group(4) == "as recorded" and match.group(3) == digest and int(match.group(1)) == frames,
          f"{what}: {match.group(0)!r}; committed: {frames} frames, digest {digest}")


def case_recordings_through_the_address(browser, url, table):
    for name in sorted(table):
        page = browser.open_page(f"{url}?replay=recordings/{name}")
        try:
            # Until the navigation has committed, the tab's document is still about:blank.
            page.wait_for("document.getElementById('canvas') !== null", 30, f"{name}: the page's canvas")
            # The glyph sheets are the page's from its start: the replay draws its status line.
            wait_for(lambda: status_line_pixels(page) > 200, 30, f"{name}: the replay's status line on the canvas")
            # Played at the recorded pace: a frame a sixtieth of a second, and some start-up.
            match = replay_line(page, name, name, 30 + table[name][1] / 30)
            check_as_committed(match, name, table, name)
            print(f"address: {name} replays to {match.group(3)} in {match.group(1)} frames, as recorded")
        finally:
            page.close()


def case_recording_through_the_file_picker(browser, url, table):
    name = "fellings.vrec"
    page = browser.open_page(f"{url}?replay")
    try:
        page.wait_for("document.getElementById('replay-file') !== null", 30, "the file picker")
        root = page.send("DOM.getDocument")["root"]["nodeId"]
        node = page.send("DOM.querySelector", {"nodeId": root, "selector": "#replay-file"})["nodeId"]
        page.send("DOM.setFileInputFiles", {"nodeId": node, "files": [os.path.join(RECORDINGS, name)]})
        match = replay_line(page, name, f"{name} picked", 30 + table[name][1] / 30)
        check_as_committed(match, name, table, f"{name} picked")
        print(f"file picker: {name} replays to {match.group(3)}, as recorded")
        # Replayed in memory: the browser's storage holds no world of the replay.
        check(not page.evaluate("Module.FS.analyzePath('/data/worlds').exists"),
              "the replay made a world in the browser's storage")
    finally:
        page.close()


def case_world_and_seed_through_the_address(browser, url, terrain):
    page = browser.open_page(f"{url}?world=mine&seed={SEED}")
    try:
        page.wait_for("Module.FS && Module.FS.analyzePath('/data/worlds/mine/chunks/0_0.chunk').exists", 30,
                      "chunk (0, 0) of the world mine")
        check(page.read_file("/data/worlds/mine/seed") == f"{SEED}\n".encode(), "the world's seed file")
        made = subprocess.run([terrain, "chunk", f"--seed={SEED}", "--x=0", "--y=0", "--out=-"], capture_output=True,
                              check=True).stdout
        check(page.read_file("/data/worlds/mine/chunks/0_0.chunk") == made,
              "chunk (0, 0) of the world mine is not what vandrel-terrain makes for its seed")
        check(not page.evaluate("Module.FS.analyzePath('/data/worlds/test_world').exists"),
              "the built-in world was made too")
        # The flight recorder beside the world, as on the desktop: a recording from its first bytes.
        page.wait_for("Module.FS.analyzePath('/data/worlds/mine/last-game.vrec').exists", 10,
                      "the flight recorder's last-game.vrec beside the world")
        check(page.read_file("/data/worlds/mine/last-game.vrec")[:8] == b"VREC\r\n\x1a\n",
              "the page's last-game.vrec is no recording")
        print(f"address: ?world=mine&seed={SEED} plays the world of that seed")
    finally:
        page.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True, help="the web build's output (scripts/web.sh)")
    parser.add_argument("--terrain", required=True, help="the desktop vandrel-terrain")
    args = parser.parse_args()
    binary = devtools.find_chromium()
    if binary is None:
        print("web test: chromium is missing (scripts/setup.sh installs it)")
        return 1
    table = read_digests(os.path.join(RECORDINGS, "digests.txt"))
    # The site and the recordings beside it, served from one directory: the page fetches a
    # recording from its own address.
    root = tempfile.mkdtemp(prefix="vandrel-replay-web-")
    shutil.copytree(os.path.abspath(args.site), os.path.join(root, "site"))
    shutil.copytree(RECORDINGS, os.path.join(root, "site", "recordings"))
    port = free_port()
    server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                               "--directory", os.path.join(root, "site")], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    browser = None
    try:
        browser = devtools.Browser(binary)
        url = f"http://127.0.0.1:{port}/"
        case_recordings_through_the_address(browser, url, table)
        case_recording_through_the_file_picker(browser, url, table)
        case_world_and_seed_through_the_address(browser, url, os.path.abspath(args.terrain))
        print(f"web test: {len(table)} recordings replay as recorded in the browser; ?world and ?seed play their "
              f"world")
        return 0
    except (Failure, devtools.BrowserError) as failure:
        print(f"web test: replays FAILED: {failure}")
        return 1
    finally:
        if browser is not None:
            browser.close()
        server.terminate()
        server.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
