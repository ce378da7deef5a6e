#!/usr/bin/env python3
# Measures world files (figures for docs/developing.md and docs/browser.md, never a test): the
# size of the exported world of 100 chunks (10 x 10 around the start, a tree felled in each)
# made by the real desktop game's --export, the wall time of `vandrel --import` of it on the
# desktop, and in the page the time from the file dropped on it to the new world stored in
# IndexedDB (read, checked by the game's reader, imported in memory and stored), in Debian's
# headless chromium and in firefox-esr on a private Xvfb; each five times.
# tests/web/measure_world_files.py build/vandrel build/vandrel-terrain build-web/site
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools")]

import bidi  # noqa: E402
import devtools  # noqa: E402
from support.checks import free_port  # noqa: E402
from support.chunk_file import CHUNK_CELLS, record_offset, tile_at, tile_record, Tile  # noqa: E402
from support.world_file import encode_world_file, read_world_file  # noqa: E402
from support.xvfb_game import Display  # noqa: E402
from world_file_web_test import Site, drop, files_line, wait_running  # noqa: E402

RUNS = 5
SIDE = 10
NOTHING_RECORD = tile_record(Tile(0, 0, 0, 0, 0, 255, 0, 0, 0))


def felled(chunk):
    """The chunk file with its first tree felled."""
    for x in range(CHUNK_CELLS):
        for y in range(CHUNK_CELLS):
            tile = tile_at(chunk, (x, y))
            if tile.type == 1 and tile.interaction == 1:
                at = record_offset((x, y))
                return chunk[:at] + NOTHING_RECORD + chunk[at + len(NOTHING_RECORD):]
    return chunk


def spread(values, unit):
    return f"{min(values):.1f}-{max(values):.1f} {unit} (median {statistics.median(values):.1f})"


def main():
    game, terrain, site_dir = (os.path.abspath(path) for path in sys.argv[1:4])
    root = tempfile.mkdtemp(prefix="vandrel-measure-worlds-")
    try:
        chunks = os.path.join(root, "data", "worlds", "hundred", "chunks")
        os.makedirs(chunks)
        with open(os.path.join(root, "data", "worlds", "hundred", "seed"), "w") as seed:
            seed.write("42\n")
        for x in range(-SIDE // 2, SIDE // 2):
            for y in range(-SIDE // 2, SIDE // 2):
                data = subprocess.run([terrain, "chunk", "--seed=42", f"--x={x}", f"--y={y}", "--out=-"],
                                      capture_output=True, check=True).stdout
                with open(os.path.join(chunks, f"{x}_{y}.chunk"), "wb") as out:
                    out.write(felled(data))
        path = os.path.join(root, "hundred.vworld")
        subprocess.run([game, f"--export={path}", "--world=hundred"], cwd=root, check=True, capture_output=True)
        size = os.path.getsize(path)
        print(f"an exported world of {SIDE * SIDE} chunks: {size} bytes ({size / 1e6:.2f} MB)")

        desktop = []
        for run in range(RUNS):
            started = time.monotonic()
            subprocess.run([game, f"--import={path}", f"--world=copy{run}"], cwd=root, check=True, capture_output=True)
            desktop.append((time.monotonic() - started) * 1000)
        print(f"desktop: vandrel --import, wall time: {spread(desktop, 'ms')}")

        world = read_world_file(open(path, "rb").read())
        files = [encode_world_file(f"page{run}", world.files) for run in range(RUNS)]
        for engine in ("chromium", "firefox"):
            site = Site(site_dir)
            display = None
            if engine == "chromium":
                browser = devtools.Browser(devtools.find_chromium())
            else:
                display = Display(1400, 1000)
                browser = bidi.Browser(bidi.find_firefox(), free_port(), display)
            try:
                page = browser.open_page(f"{site.url}?world=measure")
                wait_running(page, "measure", engine)
                times = []
                for run, data in enumerate(files):
                    files_line(page, lambda: drop(page, data, f"page{run}.vworld"), f"{engine}: run {run}")
                    times.append(page.evaluate("Module.vandrelImportMs"))
                print(f"{engine}: a world file of {SIDE * SIDE} chunks dropped on the page to stored: "
                      f"{spread(times, 'ms')}")
            finally:
                browser.close()
                if display is not None:
                    display.close()
                site.close()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
