#!/usr/bin/env python3
# World files and recordings between the desktop and the page, in Debian's headless chromium
# (DevTools) and in firefox-esr (WebDriver BiDi, on a private Xvfb), against the real desktop
# game under Xvfb, the web build served from python3's http.server on 127.0.0.1:
# - a round trip: a world played on the desktop (a tree felled, a step into the next chunks),
#   exported with --export, opened in the page through its file picker, played there (another
#   tree felled, a step), saved
#   by the page's "Save this world to a file" and imported on the desktop again holds both
#   fellings, and its chunk files equal, one by one, those of the same two games played on
#   the desktop alone;
# - the page's recording of that game, saved by "Save the last game's recording" once it has
#   ended, replays headless on the desktop as recorded, to the digest its END holds; the
#   browser keeps it with the world (the next game there finds it as the game before, which
#   "and the game before it" saves) and stores the next game's recording as it grows;
# - every hostile world file of the table (tools/support/world_file.py), dropped on the page,
#   is refused with its reason on the page's line and nothing stored: no entry of its world in
#   IndexedDB, nothing left in the page's memory; a file larger than any world file, given to
#   the picker, is refused; a good one dropped is stored, and dropped again (a world the
#   browser holds), or named as the world the tab plays, is refused and changes nothing.
import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [HERE, os.path.join(REPO, "tools")]

import bidi  # noqa: E402
import devtools  # noqa: E402
from support.checks import Failure, check, free_port, wait_for  # noqa: E402
from support.chunk_file import Tile, record_offset, tile_at, tile_record  # noqa: E402
from support.recording import blocks, end_of  # noqa: E402
from support.world_file import MAX_BYTES, encode_world_file, hostile_world_files, read_world_file  # noqa: E402
from support.xvfb_game import Display, Game, make_game_dir  # noqa: E402

CONSOLE_LINES = 60
WORLD_SEED = 23462547245
# Trees planted above and below the start cell (10, 10), in the lake: Up fells the first on
# the desktop, Down the second in the page.
TREE_RECORD = tile_record(Tile(0, 1, 10, 60, 15, 255, 1, 1, 1))
ABOVE, BELOW = (10, 9), (10, 11)
FELLED = {ABOVE: "Collected Tree from Vec2i{x = 10, y = 9}", BELOW: "Collected Tree from Vec2i{x = 10, y = 11}"}
WEST_OF_START = (9, 10)
LINE = "document.getElementById('files-line').textContent"
REPLAY_LINE_END = ": as recorded\n"


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def world_files(world_dir):
    """{path in the world's directory: bytes} of its seed file and chunk files."""
    files = {"seed": read_bytes(os.path.join(world_dir, "seed"))}
    for name in os.listdir(os.path.join(world_dir, "chunks")):
        files[f"chunks/{name}"] = read_bytes(os.path.join(world_dir, "chunks", name))
    return files


class Desktop:
    """The real desktop game: games under Xvfb, and its command line without a display."""

    def __init__(self, args):
        self.args = args

    def command(self, directory, *arguments):
        env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([self.args.game, *arguments], cwd=directory, env=env, capture_output=True, text=True,
                                timeout=120, stdin=subprocess.DEVNULL)
        return result.returncode, result.stdout, result.stderr

    def play(self, directory, world, cell, key, step, stepped):
        """Plays `world` in `directory`: `key` (Up or Down) until it has felled the tree at `cell`
        and its chunk file holds it, then one tap of `step` (a walking key), the wait for the view
        to move and for stepped() (its files, or None), then Escape. Returns
        the player's last cell, from the game's flight recording."""
        display = Display()
        game = Game(self.args.game, directory, display, args=[f"--world={world}"])
        world_dir = os.path.join(directory, "data", "worlds", world)
        chunk = os.path.join(world_dir, "chunks", "0_0.chunk")
        try:
            game.wait_window()
            # A press before the window takes keys is lost, as a player's would be.
            for _ in range(5):
                game.tap(key)
                try:
                    wait_for(lambda: FELLED[cell] in game.stdout() or not game.running(), 3, f"{key} to fell {cell}")
                    break
                except Failure:
                    continue
            check(FELLED[cell] in game.stdout(), f"the desktop game did not fell the tree at {cell}")
            wait_for(lambda: tile_at(read_bytes(chunk), cell).type == 0, 10, f"the felling at {cell} saved")
            before = game.stable_screenshot()
            game.tap(step)
            # The view moves with the player, before Escape ends the game.
            wait_for(lambda: game.screenshot().below(60) != before.below(60), 10, f"the step ({step}) on the desktop")
            if stepped is not None:
                wait_for(stepped, 10, f"what the step ({step}) brings in on the desktop")
            status = game.quit_with_escape()
            check(status == 0, f"the desktop game ended with status {status}")
        except Failure:
            print(f"--- the desktop game's standard error:\n{game.stderr()}\n--- the last lines of its standard "
                  f"output:\n" + "\n".join(game.stdout().splitlines()[-40:]))
            raise
        finally:
            game.kill()
            display.close()
        return end_of(read_bytes(os.path.join(world_dir, "last-game.vrec"))).cell


class Site:
    """The web build served on a port of its own: an origin, and a browser storage, of its own."""

    def __init__(self, site_dir):
        self.port = free_port()
        self.server = subprocess.Popen([sys.executable, "-m", "http.server", str(self.port), "--bind", "127.0.0.1",
                                        "--directory", site_dir], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.url = f"http://127.0.0.1:{self.port}/"

    def close(self):
        self.server.terminate()
        self.server.wait()


# ---- the page, in either engine ----

def set_file(page, selector, path):
    """Gives the file at `path` to the page's file input, as a player picks it."""
    if isinstance(page, devtools.Page):
        root = page.send("DOM.getDocument")["root"]["nodeId"]
        node = page.send("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
        page.send("DOM.setFileInputFiles", {"nodeId": node, "files": [path]})
        return
    found = page.browser.send("script.evaluate", {"expression": f"document.querySelector({json.dumps(selector)})",
                                                  "target": {"context": page.context}, "awaitPromise": False,
                                                  "resultOwnership": "root"})
    page.browser.send("input.setFiles", {"context": page.context, "element": {"sharedId": found["result"]["sharedId"]},
                                         "files": [path]})


def drop(page, data, name):
    """Drops a file of `data` called `name` on the game, as a player drags it from elsewhere; the
    page must take it (its dragover prevented)."""
    encoded = base64.b64encode(data).decode()
    taken = page.evaluate(f"""(() => {{
        const text = atob({json.dumps(encoded)});
        const bytes = new Uint8Array(text.length);
        for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], {json.dumps(name)}));
        const stage = document.getElementById('stage');
        const over = new DragEvent('dragover', {{dataTransfer: transfer, bubbles: true, cancelable: true}});
        stage.dispatchEvent(over);
        if (!over.defaultPrevented) return false;
        stage.dispatchEvent(new DragEvent('drop', {{dataTransfer: transfer, bubbles: true, cancelable: true}}));
        return true;
    }})()""")
    check(taken, "the page does not take a file dragged over it")


def click(page, element_id):
    page.evaluate(f"document.getElementById({json.dumps(element_id)}).click()")


def files_line(page, act, what):
    """The page's line about the player's files once `act` has made it say something new."""
    page.evaluate(f"document.getElementById('files-line').textContent = ''")
    act()
    return page.wait_for(f"{LINE} || null", 30, f"{what}: the page's line")


def stored_keys(page):
    """The keys of the page's database (its address's), in order."""
    return page.evaluate("""new Promise((resolve, reject) => {
        const request = indexedDB.open(Module.vandrelStorage.databaseName);
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
            const database = request.result;
            const keys = database.transaction('FILE_DATA').objectStore('FILE_DATA').getAllKeys();
            keys.onsuccess = () => { database.close(); resolve(keys.result); };
            keys.onerror = () => reject(keys.error);
        };
    })""")


def stored_file(page, key):
    value = page.evaluate(f"""new Promise((resolve, reject) => {{
        const request = indexedDB.open(Module.vandrelStorage.databaseName);
        request.onsuccess = () => {{
            const database = request.result;
            const entry = database.transaction('FILE_DATA').objectStore('FILE_DATA').get({json.dumps(key)});
            entry.onsuccess = () => {{
                database.close();
                const bytes = entry.result && entry.result.contents;
                if (!bytes) {{ resolve(null); return; }}
                let text = '';
                for (let i = 0; i < bytes.length; i += 32768)
                    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
                resolve(btoa(text));
            }};
        }};
        request.onerror = () => reject(request.error);
    }})""")
    return None if value is None else base64.b64decode(value)


def wait_running(page, world, what):
    """The page's game plays `world`: its start chunk is in memory and frames go on."""
    page.wait_for(f"window.Module && Module.FS && Module.FS.analyzePath('/data/worlds/{world}/chunks/0_0.chunk')"
                  ".exists", 30, f"{what}: chunk (0, 0) of {world} in the page")
    frames = page.evaluate("Module.vandrelFrames || 0")
    page.wait_for(f"(Module.vandrelFrames || 0) > {frames} + 2", 10, f"{what}: frames")


def wait_download(directory, name, what):
    """The path of the download `name` once the browser has written it whole."""
    path = os.path.join(directory, name)

    def whole():
        partial = [entry for entry in os.listdir(directory) if entry.endswith((".crdownload", ".part"))]
        return os.path.exists(path) and not partial and os.path.getsize(path) > 0

    wait_for(whole, 30, f"{what}: {name} downloaded to {directory}")
    return path


# ---- the cases ----

class Run:
    def __init__(self, args):
        self.args = args
        self.desktop = Desktop(args)
        self.root = tempfile.mkdtemp(prefix="vandrel-world-web-")

    def prepare(self):
        """The desktop's side, once for both engines: the world played once (the tree above the
        start felled) and exported; the same world played a second time on the desktop (the tree
        below felled), the reference for what the page's game must leave; and a world of two
        chunk files exported, from which the hostile files are made."""
        played = make_game_dir(self.args.repo)
        self.played = played
        chunk = subprocess.run([self.args.terrain, "chunk", f"--seed={WORLD_SEED}", "--x=0", "--y=0", "--out=-"],
                               capture_output=True, check=True).stdout
        with_trees = bytearray(chunk)
        for cell in (ABOVE, BELOW):
            with_trees[record_offset(cell):record_offset(cell) + len(TREE_RECORD)] = TREE_RECORD
        write_bytes(os.path.join(played, "data", "worlds", "trip", "chunks", "0_0.chunk"), bytes(with_trees))
        write_bytes(os.path.join(played, "data", "worlds", "trip", "seed"), f"{WORLD_SEED}\n".encode())
        # Up fells the tree above, and a step east brings in the 3 x 3 chunks around the start.
        east = os.path.join(played, "data", "worlds", "trip", "chunks", "1_0.chunk")
        self.desktop.play(played, "trip", ABOVE, "Up", "d", lambda: os.path.exists(east))
        self.exported = os.path.join(self.root, "trip.vworld")
        status, out, err = self.desktop.command(played, f"--export={self.exported}", "--world=trip")
        check(status == 0, f"--export of the played world: status {status}, {out!r}, {err!r}")

        self.reference = os.path.join(self.root, "reference")
        shutil.copytree(played, self.reference, symlinks=True)
        # Down fells the tree below, a step west: what the page's game does.
        cell = self.desktop.play(self.reference, "trip", BELOW, "Down", "a", None)
        check(cell == WEST_OF_START, f"the desktop's second game ended at {cell}, not {WEST_OF_START}")

        two = make_game_dir(self.args.repo, with_sheet=False)
        for x in (0, 1):
            data = subprocess.run([self.args.terrain, "chunk", "--seed=42", f"--x={x}", "--y=0", "--out=-"],
                                  capture_output=True, check=True).stdout
            write_bytes(os.path.join(two, "data", "worlds", "mine", "chunks", f"{x}_0.chunk"), data)
        write_bytes(os.path.join(two, "data", "worlds", "mine", "seed"), b"42\n")
        good = os.path.join(self.root, "mine.vworld")
        status, out, err = self.desktop.command(two, f"--export={good}", "--world=mine")
        check(status == 0, f"--export of the world of two chunks: status {status}, {out!r}, {err!r}")
        self.good = read_bytes(good)
        shutil.rmtree(two, ignore_errors=True)

    def round_trip(self, engine, browser, site, downloads):
        """Desktop, page, desktop: the world file opened in the page, played there, saved, and
        imported on the desktop; then the page's recording of its game replayed there."""
        start = browser.open_page(f"{site.url}?world=start")
        wait_running(start, "start", f"{engine}: a tab of its own world")
        click(start, "files-button")
        check(start.evaluate("document.getElementById('files').open"), f"{engine}: the files' dialog did not open")
        line = files_line(start, lambda: set_file(start, "#world-file", self.exported), f"{engine}: the picked file")
        check(f"is the new world trip (seed {WORLD_SEED}, 9 chunk files), stored in this browser" in line,
              f"{engine}: opening the exported world: {line!r}")
        start.close()

        page = browser.open_page(f"{site.url}?world=trip")
        wait_running(page, "trip", f"{engine}: the opened world")
        check(tile_at(page.read_file("/data/worlds/trip/chunks/0_0.chunk"), ABOVE).type == 0,
              f"{engine}: the desktop's felling is not in the opened world")
        for _ in range(5):
            page.key("down")
            try:
                page.wait_for(f"document.getElementById('output').textContent.includes({json.dumps(FELLED[BELOW])})",
                              3, f"{engine}: Down to fell {BELOW}")
                break
            except devtools.BrowserError:
                continue
        page.wait_for(f"document.getElementById('output').textContent.includes({json.dumps(FELLED[BELOW])})", 1,
                      f"{engine}: the page's felling")
        wait_for(lambda: tile_at(page.read_file("/data/worlds/trip/chunks/0_0.chunk"), BELOW).type == 0, 10,
                 f"{engine}: the page's felling in its chunk file")
        frames = page.evaluate("Module.vandrelFrames")
        page.key("a")
        page.wait_for(f"Module.vandrelFrames > {frames} + 3", 10, f"{engine}: frames after the step west")
        click(page, "files-button")
        line = files_line(page, lambda: click(page, "save-world"), f"{engine}: Save this world to a file")
        check(line.startswith("The world trip is saved to the file trip.vworld"), f"{engine}: saving: {line!r}")
        saved = wait_download(downloads, "trip.vworld", f"{engine}: the saved world")
        click(page, "files-close")
        page.key("escape")
        page.wait_for("document.getElementById('question').open", 10, f"{engine}: Escape to ask")
        page.key("y")
        page.wait_for("document.getElementById('status').textContent.includes('has ended (status 0)')", 10,
                      f"{engine}: Y to end the game")
        click(page, "files-button")
        line = files_line(page, lambda: click(page, "save-recording"), f"{engine}: Save the last game's recording")
        check("is saved to the file trip-last-game.vrec" in line, f"{engine}: saving the recording: {line!r}")
        recording = wait_download(downloads, "trip-last-game.vrec", f"{engine}: the saved recording")
        page.close()

        # The browser keeps it with the world: the next game finds it as the game before, and
        # its own recording is stored as it grows, a second at a time.
        page = browser.open_page(f"{site.url}?world=trip")
        wait_running(page, "trip", f"{engine}: the world played again")
        recorded = read_bytes(recording)
        page.wait_for("Module.FS.analyzePath('/data/worlds/trip/previous-game.vrec').exists", 10,
                      f"{engine}: the game before, beside the world")
        check(page.read_file("/data/worlds/trip/previous-game.vrec") == recorded,
              f"{engine}: the browser did not keep the last game's recording with the world")
        wait_for(lambda: "INPUT" in [kind for kind, _ in blocks(stored_file(page, "/data/worlds/trip/last-game.vrec")
                                                                 or b"VREC\r\n\x1a\n")], 10,
                 f"{engine}: this game's first second of recording in the browser's storage")
        click(page, "files-button")
        line = files_line(page, lambda: click(page, "save-previous-recording"), f"{engine}: the game before it")
        check("is saved to the file trip-previous-game.vrec" in line, f"{engine}: saving the game before: {line!r}")
        check(read_bytes(wait_download(downloads, "trip-previous-game.vrec", f"{engine}: the game before")) == recorded,
              f"{engine}: the game before it, saved, is not the last game's recording")
        page.close()

        back = make_game_dir(self.args.repo, with_sheet=False)
        try:
            status, out, err = self.desktop.command(back, f"--import={saved}", "--world=back")
            check(status == 0, f"{engine}: the desktop's --import of the page's world: {status}, {out!r}, {err!r}")
            came_back = world_files(os.path.join(back, "data", "worlds", "back"))
            reference = world_files(os.path.join(self.reference, "data", "worlds", "trip"))
            check(sorted(came_back) == sorted(reference),
                  f"{engine}: the round trip's files {sorted(came_back)}, the desktop's {sorted(reference)}")
            for name, data in reference.items():
                check(came_back[name] == data, f"{engine}: after the round trip {name} differs from what the "
                                               f"desktop's two games wrote")
            start_chunk = came_back["chunks/0_0.chunk"]
            check(tile_at(start_chunk, ABOVE).type == 0 and tile_at(start_chunk, BELOW).type == 0,
                  f"{engine}: the round trip lost a felling")
        finally:
            shutil.rmtree(back, ignore_errors=True)
        print(f"{engine}: desktop -> page -> desktop: both fellings, {len(reference)} files as the desktop's "
              f"two games wrote them")

        status, out, err = self.desktop.command(self.root, f"--replay={recording}", "--headless")
        end = end_of(read_bytes(recording))
        check(end is not None, f"{engine}: the page's recording of an ended game has no END")
        check(status == 0 and out.endswith(f"digest {end.digest}{REPLAY_LINE_END}") and end.cell == WEST_OF_START,
              f"{engine}: the page's recording (its game ended at {end.cell}) replayed headless: status {status}, "
              f"{out!r}, {err!r}")
        print(f"{engine}: the page's recording replays headless on the desktop: {out.strip()}")

    def hostile_files(self, engine, browser, site):
        """The table dropped on the page, and what the browser holds already."""
        page = browser.open_page(f"{site.url}?world=host")
        wait_running(page, "host", f"{engine}: a tab of its own world")
        before = [key for key in stored_keys(page) if not key.startswith("/data/worlds/host")]
        for label, data, reason in hostile_world_files(self.good):
            if data is None:
                sparse = os.path.join(self.root, "large.vworld")
                with open(sparse, "wb") as f:
                    f.truncate(MAX_BYTES + 1)
                line = files_line(page, lambda: set_file(page, "#world-file", sparse), f"{engine}: {label}")
            else:
                line = files_line(page, lambda: drop(page, data, "hostile.vworld"), f"{engine}: {label}")
            check(reason in line and line.endswith("nothing is stored."), f"{engine}: {label}: {line!r}")
            check(page.evaluate("document.getElementById('files-line').className") == "refused",
                  f"{engine}: {label}: the refusal is not shown as one")
            check(not page.evaluate("Module.FS.analyzePath('/vandrel-import').exists"),
                  f"{engine}: {label}: the refused file left something in the page's memory")
            after = [key for key in stored_keys(page) if not key.startswith("/data/worlds/host")]
            check(after == before, f"{engine}: {label}: stored {sorted(set(after) - set(before))}")

        line = files_line(page, lambda: drop(page, self.good, "mine.vworld"), f"{engine}: a good world file")
        check("is the new world mine (seed 42, 2 chunk files), stored in this browser" in line,
              f"{engine}: a good world file dropped: {line!r}")
        stored = stored_keys(page)
        start_chunk = stored_file(page, "/data/worlds/mine/chunks/0_0.chunk")
        check(start_chunk == dict(read_world_file(self.good).files)["0_0.chunk"],
              f"{engine}: the stored chunk file is not the world file's")
        again = files_line(page, lambda: drop(page, self.good, "mine.vworld"), f"{engine}: the same file again")
        check("there is a world mine in this browser already" in again, f"{engine}: a world stored already: {again!r}")
        played = encode_world_file("host", read_world_file(self.good).files)
        line = files_line(page, lambda: drop(page, played, "host.vworld"), f"{engine}: the tab's own world")
        check("a tab is playing it" in line, f"{engine}: a file of the world the tab plays: {line!r}")
        check(stored_keys(page) == stored and stored_file(page, "/data/worlds/mine/chunks/0_0.chunk") == start_chunk,
              f"{engine}: a refused file changed what the browser stores")
        page.close()
        print(f"{engine}: {len(hostile_world_files(self.good))} hostile world files refused, nothing stored; a world "
              f"stored already and one a tab plays refused")

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(getattr(self, "played", ""), ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True, help="the desktop vandrel executable")
    parser.add_argument("--terrain", required=True, help="the desktop vandrel-terrain")
    parser.add_argument("--repo", required=True, help="the source tree, for assets/tiles.png")
    parser.add_argument("--site", required=True, help="the web build's output (scripts/web.sh)")
    parser.add_argument("--engines", default="chromium,firefox", help="the browsers to run, comma-separated")
    args = parser.parse_args()
    for name in ("game", "terrain", "repo", "site"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    binaries = {"chromium": devtools.find_chromium(), "firefox": bidi.find_firefox()}
    engines = args.engines.split(",")
    for engine in engines:
        if binaries.get(engine) is None:
            print(f"web test: {engine} is missing (scripts/setup.sh installs it)")
            return 1
    run = Run(args)
    browser = None
    display = None
    site = None
    try:
        run.prepare()
        for engine in engines:
            site = Site(args.site)
            downloads = tempfile.mkdtemp(prefix="vandrel-downloads-", dir=run.root)
            if engine == "chromium":
                browser = devtools.Browser(binaries[engine])
                browser.send("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
            else:
                display = Display(1400, 1000)
                browser = bidi.Browser(binaries[engine], free_port(), display, preferences={
                    "browser.download.dir": downloads, "browser.download.folderList": 2,
                    "browser.download.useDownloadDir": True, "browser.download.start_downloads_in_tmp_dir": False,
                    "browser.download.always_ask_before_handling_new_types": False,
                    "browser.download.alwaysOpenPanel": False,
                    "browser.helperApps.neverAsk.saveToDisk": "application/octet-stream"})
            run.round_trip(engine, browser, site, downloads)
            run.hostile_files(engine, browser, site)
            browser.close()
            browser = None
            if display is not None:
                display.close()
                display = None
            site.close()
            site = None
        print("web test: world files and recordings carried between the desktop and the page")
        return 0
    except (Failure, devtools.BrowserError) as failure:
        if browser is not None:
            lines = "\n".join(entry or "" for entry in browser.console_lines()).splitlines()
            print("--- the last lines of the pages' consoles:\n" + "\n".join(lines[-CONSOLE_LINES:]))
        print(f"web test: world files FAILED: {failure}")
        return 1
    finally:
        if browser is not None:
            browser.close()
        if display is not None:
            display.close()
        if site is not None:
            site.close()
        run.close()


if __name__ == "__main__":
    sys.exit(main())
