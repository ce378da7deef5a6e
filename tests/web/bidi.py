# Debian's firefox-esr on a private Xvfb display, driven over WebDriver BiDi (its --remote-debugging-port,
# a WebSocket) through python3-websocket, with a Page of the same calls as devtools.Page for
# what the browser test runs in both engines: evaluate, wait_for, key, canvas_rgba,
# read_file, reload, close (keys as the page's own events; see Page.key). A fresh profile that reaches no network: every request but those
# to 127.0.0.1 goes to a proxy that is not there.
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

import websocket

from devtools import BrowserError, Page as DevToolsPage

PREFERENCES = {
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.aboutwelcome.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.enabled": False,
    "app.update.auto": False,
    "extensions.update.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "network.proxy.type": 1,
    "network.proxy.http": "127.0.0.1",
    "network.proxy.http_port": 9,
    "network.proxy.ssl": "127.0.0.1",
    "network.proxy.ssl_port": 9,
    "network.proxy.no_proxies_on": "127.0.0.1",
    # Closing a tab never waits for a question the test cannot answer.
    "dom.disable_beforeunload": True,
    # No GPU here: WebGL on the CPU (llvmpipe), which firefox would otherwise refuse.
    "webgl.force-enabled": True,
    "browser.sessionstore.resume_from_crash": False,
}

def find_firefox():
    for name in ("firefox-esr", "firefox"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Browser:
    def __init__(self, binary, port, display, private=False, width=1400, height=1000, preferences=None):
        """private: every window is a private one. preferences: more of the profile's, by name."""
        self.profile = tempfile.mkdtemp(prefix="vandrel-firefox-")
        with open(os.path.join(self.profile, "user.js"), "w") as prefs:
            for name, value in {**PREFERENCES, "browser.privatebrowsing.autostart": private,
                                **(preferences or {})}.items():
                prefs.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        self.log_path = os.path.join(self.profile, "browser.log")
        # On a private Xvfb rather than headless: headless, firefox finds no GL driver for WebGL.
        env = display.env()
        env.pop("WAYLAND_DISPLAY", None)
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen([binary, f"--width={width}", f"--height={height}", "--no-remote",
                                             "--profile", self.profile,
                                             f"--remote-debugging-port={port}", "about:blank"],
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                                            start_new_session=True)
        deadline = time.monotonic() + 60
        while True:
            try:
                # No Origin header: the remote agent refuses one from a web page.
                self.socket = websocket.create_connection(f"ws://127.0.0.1:{port}/session", timeout=5,
                                                          suppress_origin=True)
                break
            except (OSError, websocket.WebSocketException):
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise BrowserError("firefox gave no WebDriver BiDi session: " +
                                       open(self.log_path, errors="replace").read()[-2000:])
                time.sleep(0.2)
        self.next_id = 0
        self.events = []
        self.send("session.new", {"capabilities": {"alwaysMatch": {"acceptInsecureCerts": True}}})
        self.send("session.subscribe", {"events": ["log.entryAdded"]})
        self.first_context = self.send("browsingContext.getTree", {})["contexts"][0]["context"]

    def send(self, method, params=None, timeout=30):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params or {}}))
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise BrowserError(f"no answer to {method} within {timeout} s")
            self.socket.settimeout(remaining)
            try:
                reply = json.loads(self.socket.recv())
            except websocket.WebSocketTimeoutException:
                raise BrowserError(f"no answer to {method} within {timeout} s") from None
            if reply.get("id") == self.next_id:
                if reply.get("type") == "error":
                    raise BrowserError(f"{method}: {reply.get('error')}: {reply.get('message')}")
                return reply.get("result", {})
            if reply.get("type") == "event":
                self.events.append(reply)

    def open_page(self, url):
        context = self.send("browsingContext.create", {"type": "tab"})["context"]
        page = Page(self, context)
        page.navigate(url)
        return page

    def console_lines(self):
        return [event["params"].get("text") for event in self.events if event.get("method") == "log.entryAdded"]

    def close(self):
        try:
            try:
                self.send("browser.close", timeout=5)
            except (BrowserError, OSError, websocket.WebSocketException):
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        finally:
            try:
                self.socket.close()
            except (OSError, AttributeError):
                pass
            shutil.rmtree(self.profile, ignore_errors=True)


class Page:
    def __init__(self, browser, context):
        self.browser = browser
        self.context = context

    def navigate(self, url):
        self.browser.send("browsingContext.navigate", {"context": self.context, "url": url, "wait": "interactive"})

    def reload(self, timeout=30):
        self.evaluate("window.vandrelOldDocument = true")
        self.browser.send("browsingContext.reload", {"context": self.context, "wait": "interactive"}, timeout=timeout)
        self.wait_for("document.readyState !== 'loading' && !window.vandrelOldDocument", timeout, "the reloaded page")

    def evaluate(self, expression, timeout=30):
        # Values come back as JSON text, so that they read as the DevTools driver gives them.
        wrapped = f"Promise.resolve({expression}).then(value => JSON.stringify(value === undefined ? null : value))"
        reply = self.browser.send("script.evaluate", {"expression": wrapped, "target": {"context": self.context},
                                                      "awaitPromise": True, "resultOwnership": "none"},
                                  timeout=timeout)
        if reply.get("type") != "success":
            raise BrowserError(f"{expression}: {reply.get('exceptionDetails', {}).get('text')}")
        return json.loads(reply["result"]["value"])

    wait_for = DevToolsPage.wait_for
    canvas_rgba = DevToolsPage.canvas_rgba
    read_file = DevToolsPage.read_file

    def key(self, name, alt=False):
        """One tap on a key, as the page's own KeyboardEvents: down and up in one task, so that
        no frame of the game falls between them. WebDriver's actions put a tick between the two,
        into which a frame may fall, and a key held for two frames walks two cells."""
        code, key, _ = DevToolsPage.KEYS[name]
        self.evaluate(f"""(() => {{
            const tap = (type, code, key) => window.dispatchEvent(new KeyboardEvent(type,
                {{code: code, key: key, altKey: {json.dumps(alt)}, bubbles: true, cancelable: true}}));
            if ({json.dumps(alt)}) tap('keydown', 'AltLeft', 'Alt');
            tap('keydown', {json.dumps(code)}, {json.dumps(key)});
            tap('keyup', {json.dumps(code)}, {json.dumps(key)});
            if ({json.dumps(alt)}) tap('keyup', 'AltLeft', 'Alt');
        }})()""")

    def close(self):
        self.browser.send("browsingContext.close", {"context": self.context})

