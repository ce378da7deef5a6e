#!/usr/bin/env python3
# Measures the web build in Debian's headless chromium (figures for the README, never a
# test): what a first visit transfers, the time from opening the page to the game's first
# frame (first visit and reload), the frame rate, and each frame's own work (update and
# drawing, without the wait for the next frame) standing still and walking with D held.
#   tests/web/measure_web.py build-web/site
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools")]

import devtools  # noqa: E402
from support.checks import free_port  # noqa: E402


def summary(values):
    ordered = sorted(values)
    p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
    return f"median {statistics.median(ordered):.2f} ms, 99th percentile {p99:.2f} ms, max {ordered[-1]:.2f} ms"


def main():
    site = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-web/site")
    port = free_port()
    server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                               "--directory", site], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    browser = devtools.Browser(devtools.find_chromium())
    try:
        time.sleep(0.5)
        for name in sorted(os.listdir(site)):
            print(f"{name}: {os.path.getsize(os.path.join(site, name))} bytes")
        target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = devtools.Page(browser, target, session)
        page.send("Network.enable")
        page.send("Network.setCacheDisabled", {"cacheDisabled": True})
        page.send("Runtime.enable")
        browser.events.clear()
        page.navigate(f"http://127.0.0.1:{port}/")
        page.wait_for("Module.vandrelFrames > 60", 60, "a second of frames")
        transferred = sum(event["params"]["encodedDataLength"] for event in browser.events
                          if event.get("method") == "Network.loadingFinished")
        first = page.evaluate("Module.vandrelFirstFrameMs")
        print(f"first visit: {transferred} bytes transferred (no compression), first frame {first:.0f} ms "
              f"after the page was opened")
        page.reload()
        page.wait_for("Module.vandrelFrames > 60", 60, "a second of frames after the reload")
        print(f"reload (world in IndexedDB, cache off): first frame {page.evaluate('Module.vandrelFirstFrameMs'):.0f} ms")

        frames = page.evaluate("Module.vandrelFrames")
        started = time.monotonic()
        time.sleep(5)
        rate = (page.evaluate("Module.vandrelFrames") - frames) / (time.monotonic() - started)
        still = page.evaluate("Module.vandrelFrameWorkMs.slice(-250)")
        print(f"frame rate: {rate:.1f} frames a second")
        print(f"frame work standing still: {summary(still)}")
        page.evaluate("Module.vandrelFrameWorkMs.length = 0")
        page.key_event("keyDown", "d")
        time.sleep(4)
        page.key_event("keyUp", "d")
        walking = page.evaluate("Module.vandrelFrameWorkMs.slice()")
        print(f"frame work walking (D held, a step and a chunk pass every frame): {summary(walking)} "
              f"over {len(walking)} frames")
        return 0
    finally:
        browser.close()
        server.terminate()
        server.wait()


if __name__ == "__main__":
    sys.exit(main())
