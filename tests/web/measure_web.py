#!/usr/bin/env python3
# Measures the web build in Debian's headless chromium (figures for docs/browser.md, never a
# test): the site's size (and gzipped), what a first visit transfers, the time from opening
# the page to the game's first frame (first visit and reload), the frame rate, each frame's
# own work (update and drawing, without the wait for the next frame) standing still and
# walking with D held, and how long a felling takes to be in IndexedDB; on a desktop window
# (1280 x 800) and on a phone's (390 x 844, touch, 3 device pixels a CSS pixel), each in a
# fresh profile. Then the first frame (first visit and reload) in Debian's firefox-esr on a
# private Xvfb, over WebDriver BiDi, at the same two sizes (there without touch).
#   tests/web/measure_web.py build-web/site [chromium|firefox]
import gzip
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools")]

import bidi  # noqa: E402
import devtools  # noqa: E402
from support.checks import free_port  # noqa: E402
from support.xvfb_game import Display  # noqa: E402

VIEWPORTS = {
    "desktop 1280 x 800": {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False},
    "phone 390 x 844": {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True},
}
# From the start cell (10, 10): four steps down, six left, beside the tree at (3, 14).
STEPS_TO_TREE = ["s"] * 4 + ["a"] * 6


def summary(values):
    ordered = sorted(values)
    p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
    return f"median {statistics.median(ordered):.2f} ms, 99th percentile {p99:.2f} ms, max {ordered[-1]:.2f} ms"


def measure(url, viewport):
    browser = devtools.Browser(devtools.find_chromium())
    try:
        target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = devtools.Page(browser, target, session)
        page.send("Emulation.setDeviceMetricsOverride", viewport)
        if viewport["mobile"]:
            page.send("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 2})
        page.send("Network.enable")
        page.send("Network.setCacheDisabled", {"cacheDisabled": True})
        page.send("Runtime.enable")
        browser.events.clear()
        page.navigate(url)
        page.wait_for("window.Module && Module.vandrelFrames > 60", 60, "a second of frames")
        transferred = sum(event["params"]["encodedDataLength"] for event in browser.events
                          if event.get("method") == "Network.loadingFinished")
        box = page.evaluate("(() => { const b = document.getElementById('canvas').getBoundingClientRect(); "
                            "return [b.width, b.height]; })()")
        print(f"  canvas shown at {box[0]:.0f} x {box[1]:.0f} CSS pixels")
        print(f"  first visit: {transferred} bytes transferred (no compression), first frame "
              f"{page.evaluate('Module.vandrelFirstFrameMs'):.0f} ms after the page was opened")
        for key in STEPS_TO_TREE:
            page.key(key)
            time.sleep(0.1)
        page.evaluate("Module.vandrelStorage.commitMs.length = 0")
        page.key("left")
        page.wait_for("Module.vandrelStorage.commitMs.length > 0", 10, "the felling stored")
        print(f"  a felling in IndexedDB {page.evaluate('Module.vandrelStorage.commitMs[0]'):.1f} ms after its frame")
        page.reload()
        page.wait_for("window.Module && Module.vandrelFrames > 60", 60, "a second of frames after the reload")
        print(f"  reload (world in IndexedDB, cache off): first frame {page.evaluate('Module.vandrelFirstFrameMs'):.0f} ms")

        frames = page.evaluate("Module.vandrelFrames")
        started = time.monotonic()
        time.sleep(5)
        rate = (page.evaluate("Module.vandrelFrames") - frames) / (time.monotonic() - started)
        still = page.evaluate("Module.vandrelFrameWorkMs.slice(-250)")
        print(f"  frame rate: {rate:.1f} frames a second")
        print(f"  frame work standing still: {summary(still)}")
        page.evaluate("Module.vandrelFrameWorkMs.length = 0; Module.vandrelStorage.commitMs.length = 0")
        page.key_event("keyDown", "d")
        time.sleep(4)
        page.key_event("keyUp", "d")
        walking = page.evaluate("Module.vandrelFrameWorkMs.slice()")
        stores = page.evaluate("Module.vandrelStorage.commitMs.slice()")
        print(f"  frame work walking (D held from the start cell until a tree stops it): {summary(walking)} "
              f"over {len(walking)} frames")
        print(f"  its {len(stores)} stores of new chunks, each from its frame to IndexedDB: {summary(stores)}")
    finally:
        browser.close()


def measure_firefox(url, viewport):
    display = Display(1400, 1000)
    browser = bidi.Browser(bidi.find_firefox(), free_port(), display)
    try:
        context = browser.first_context
        browser.send("browsingContext.setViewport", {
            "context": context, "viewport": {"width": viewport["width"], "height": viewport["height"]},
            "devicePixelRatio": viewport["deviceScaleFactor"]})
        page = bidi.Page(browser, context)
        page.navigate(url)
        page.wait_for("window.Module && Module.vandrelFrames > 60", 60, "a second of frames")
        box = page.evaluate("(() => { const b = document.getElementById('canvas').getBoundingClientRect(); "
                            "return [b.width, b.height]; })()")
        print(f"  canvas shown at {box[0]:.0f} x {box[1]:.0f} CSS pixels")
        print(f"  first visit: first frame {page.evaluate('Module.vandrelFirstFrameMs'):.0f} ms after the page "
              f"was opened")
        page.evaluate("window.vandrelOldDocument = true")
        browser.send("network.setCacheBehavior", {"cacheBehavior": "bypass", "contexts": [context]})
        browser.send("browsingContext.reload", {"context": context, "wait": "interactive"})
        page.wait_for("!window.vandrelOldDocument && window.Module && Module.vandrelFrames > 60", 60,
                      "a second of frames after the reload")
        print(f"  reload (world in IndexedDB, cache bypassed): first frame "
              f"{page.evaluate('Module.vandrelFirstFrameMs'):.0f} ms")
    finally:
        browser.close()
        display.close()


def main():
    site = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-web/site")
    total = 0
    compressed = 0
    for name in sorted(os.listdir(site)):
        data = open(os.path.join(site, name), "rb").read()
        total += len(data)
        compressed += len(gzip.compress(data, 9))
        print(f"{name}: {len(data)} bytes, {len(gzip.compress(data, 9))} gzipped")
    print(f"site: {total} bytes, {compressed} gzipped")
    port = free_port()
    server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                               "--directory", site], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    engines = sys.argv[2:] or ["chromium", "firefox"]
    try:
        time.sleep(0.5)
        for engine in engines:
            for name, viewport in VIEWPORTS.items():
                print(f"{engine}, {name}:")
                (measure if engine == "chromium" else measure_firefox)(f"http://127.0.0.1:{port}/", viewport)
        return 0
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    sys.exit(main())
