# Debian's chromium, headless, driven through the DevTools protocol over a pipe
# (--remote-debugging-pipe: JSON messages ending in a NUL byte on descriptors 3 and 4), so
# the tests need nothing beyond Python's standard library and the system's browser. A fresh
# profile, and nothing that reaches the network on its own (updates, sync, QUIC probes).
import base64
import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time


# Console entries a Browser keeps.
CONSOLE_KEPT = 200


class BrowserError(Exception):
    pass


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Browser:
    def __init__(self, binary, width=1400, height=1000, extra_args=()):
        self.profile = tempfile.mkdtemp(prefix="vandrel-chromium-")
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()
        args = [binary, "--headless", "--remote-debugging-pipe", f"--user-data-dir={self.profile}", "--disable-gpu",
                "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--enable-unsafe-swiftshader", "--use-angle=swiftshader", "--mute-audio",
                "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                "--disable-backgrounding-occluded-windows", f"--window-size={width},{height}", *extra_args, "about:blank"]
        # The browser's sandbox refuses to start as root; only then is it switched off.
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")

        def child():
            # Copies first, so that neither end can be overwritten by the other's dup2.
            reading, writing = os.dup(to_browser_read), os.dup(from_browser_write)
            os.dup2(reading, 3)
            os.dup2(writing, 4)
            os.setsid()

        self.log_path = os.path.join(self.profile, "browser.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                            pass_fds=(3, 4), preexec_fn=child)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.console = []

    def send(self, method, params=None, session=None, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self._read(deadline)
            if reply is None:
                raise BrowserError(f"no answer to {method} within {timeout} s")
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise BrowserError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)
                self._note_console(reply)

    def _note_console(self, event):
        """Keeps what the pages wrote to their consoles (the game's lines among it) and the
        errors they threw, the last ones, for the report of a failing test."""
        params = event.get("params", {})
        if event["method"] == "Runtime.consoleAPICalled":
            text = " ".join(str(arg.get("value", arg.get("description", ""))) for arg in params.get("args", []))
            self.console.append(f"[{params.get('type')}] {text}")
        elif event["method"] == "Runtime.exceptionThrown":
            details = params.get("exceptionDetails", {})
            self.console.append(f"[exception] {details.get('exception', {}).get('description', details.get('text'))}")
        del self.console[:-CONSOLE_KEPT]

    def console_lines(self):
        return list(self.console)

    def _read(self, deadline):
        while b"\0" not in self.buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            ready, _, _ = select.select([self.from_browser], [], [], remaining)
            if not ready:
                return None
            piece = os.read(self.from_browser, 1 << 20)
            if not piece:
                raise BrowserError("the browser closed its pipe: " + open(self.log_path, errors="replace").read()[-2000:])
            self.buffer += piece
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def open_page(self, url, before_scripts=None):
        """A new tab on `url`; before_scripts runs in every document of it before the page's own."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, target, session)
        page.send("Page.enable")
        page.send("Runtime.enable")
        if before_scripts:
            page.send("Page.addScriptToEvaluateOnNewDocument", {"source": before_scripts})
        page.navigate(url)
        return page

    def close(self):
        try:
            if self.process.poll() is None:
                try:
                    self.send("Browser.close", timeout=5)
                except (BrowserError, OSError):
                    pass
                try:
                    self.process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    os.killpg(self.process.pid, signal.SIGKILL)
                    self.process.wait()
        finally:
            for fd in (self.to_browser, self.from_browser):
                try:
                    os.close(fd)
                except OSError:
                    pass
            shutil.rmtree(self.profile, ignore_errors=True)


class Page:
    def __init__(self, browser, target, session):
        self.browser = browser
        self.target = target
        self.session = session

    def send(self, method, params=None, timeout=30):
        return self.browser.send(method, params, session=self.session, timeout=timeout)

    def navigate(self, url):
        self.send("Page.navigate", {"url": url})

    def reload(self, timeout=30):
        """Reloads the page and returns once the new document is there (the old one is marked,
        so nothing is read from it after this). The page asks before it is left while a store of
        the world is open (the flight recorder stores a second at a time, so any reload may meet
        one); the question blocks the old document, so it is answered "leave", as a player who
        reloads would: the store issued completes without its page, and the new document shows
        what was kept."""
        self.evaluate("window.vandrelOldDocument = true")
        seen = len(self.browser.events)
        self.send("Page.reload", {"ignoreCache": True})
        deadline = time.monotonic() + timeout
        while True:
            self.browser.send("Target.getTargets")  # reads what the browser sent meanwhile
            for event in self.browser.events[seen:]:
                if (event.get("method") == "Page.javascriptDialogOpening"
                        and event.get("sessionId", self.session) == self.session
                        and event.get("params", {}).get("type") == "beforeunload"):
                    self.send("Page.handleJavaScriptDialog", {"accept": True})
            seen = len(self.browser.events)
            try:
                if self.evaluate("document.readyState !== 'loading' && !window.vandrelOldDocument", timeout=2):
                    return
            except BrowserError:
                pass  # the old document going, or a question not read yet
            if time.monotonic() > deadline:
                raise BrowserError(f"timed out after {timeout} s waiting for the reloaded page")
            time.sleep(0.05)

    def evaluate(self, expression, timeout=30):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, timeout=timeout)
        if "exceptionDetails" in result:
            raise BrowserError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout=30, what=None):
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = self.evaluate(expression)
            except BrowserError:
                value = None
            if value:
                return value
            if time.monotonic() > deadline:
                raise BrowserError(f"timed out after {timeout} s waiting for {what or expression}")
            time.sleep(0.05)

    # Keys as the page receives them from a real keyboard: code (the key's position),
    # key and the Windows key code that chromium needs to deliver it.
    KEYS = {
        "w": ("KeyW", "w", 87), "a": ("KeyA", "a", 65), "s": ("KeyS", "s", 83), "d": ("KeyD", "d", 68),
        "1": ("Digit1", "1", 49), "2": ("Digit2", "2", 50), "3": ("Digit3", "3", 51),
        "space": ("Space", " ", 32), "escape": ("Escape", "Escape", 27),
        "up": ("ArrowUp", "ArrowUp", 38), "down": ("ArrowDown", "ArrowDown", 40),
        "left": ("ArrowLeft", "ArrowLeft", 37), "right": ("ArrowRight", "ArrowRight", 39),
        "enter": ("Enter", "Enter", 13), "alt": ("AltLeft", "Alt", 18), "tab": ("Tab", "Tab", 9),
        "y": ("KeyY", "y", 89), "n": ("KeyN", "n", 78), "r": ("KeyR", "r", 82), "l": ("KeyL", "l", 76),
        "f": ("KeyF", "f", 70), "i": ("KeyI", "i", 73), "k": ("KeyK", "k", 75), "f11": ("F11", "F11", 122),
        "f1": ("F1", "F1", 112), "pageup": ("PageUp", "PageUp", 33), "pagedown": ("PageDown", "PageDown", 34),
        "f5": ("F5", "F5", 116), "q": ("KeyQ", "q", 81), "meta": ("MetaLeft", "Meta", 91),
    }
    # Input.dispatchKeyEvent's modifier bits.
    ALT, CTRL, META, SHIFT = 1, 2, 4, 8

    def key_event(self, kind, name, alt=False, modifiers=0):
        code, key, windows_code = self.KEYS[name]
        params = {"type": kind, "code": code, "key": key, "windowsVirtualKeyCode": windows_code,
                  "nativeVirtualKeyCode": windows_code, "modifiers": modifiers | (self.ALT if alt else 0)}
        if kind == "keyDown" and len(key) == 1 and not modifiers & self.CTRL:
            params["text"] = key
        elif kind == "keyDown" and name == "enter":
            params["text"] = "\r"
        self.send("Input.dispatchKeyEvent", params)

    def key(self, name, alt=False):
        """One press and release, as a quick tap on the key: the page's own KeyboardEvents, down
        and up in one task, so that no frame of the game falls between them (two input events
        of the browser's may straddle a frame on a busy machine, and a key held for two frames
        walks two cells). F11, and a key with alt, come from the browser's input instead, with
        Alt held for a few frames around it as a player holds it: fullscreen needs a real key."""
        if not alt and name != "f11":
            code, key, _ = self.KEYS[name]
            self.evaluate(f"""(() => {{
                for (const type of ['keydown', 'keyup'])
                    window.dispatchEvent(new KeyboardEvent(type, {{code: {json.dumps(code)}, key: {json.dumps(key)},
                                                                  bubbles: true, cancelable: true}}));
            }})()""")
            return
        if alt:
            self.key_event("keyDown", "alt", alt=True)
            time.sleep(0.1)
        self.key_event("keyDown", name, alt)
        self.key_event("keyUp", name, alt)
        if alt:
            time.sleep(0.1)
            self.key_event("keyUp", "alt")

    def canvas_rgba(self):
        """(width, height, bytes) of the canvas as the game drew it, RGBA row after row."""
        data = self.evaluate("""(() => {
            const canvas = document.getElementById('canvas');
            const copy = document.createElement('canvas');
            copy.width = canvas.width; copy.height = canvas.height;
            const context = copy.getContext('2d');
            context.drawImage(canvas, 0, 0);
            const pixels = context.getImageData(0, 0, copy.width, copy.height).data;
            let text = '';
            for (let i = 0; i < pixels.length; i += 32768)
                text += String.fromCharCode.apply(null, pixels.subarray(i, i + 32768));
            return [copy.width, copy.height, btoa(text)];
        })()""", timeout=60)
        return data[0], data[1], base64.b64decode(data[2])

    def read_file(self, path):
        """A file of the game's file system, or None when it has none."""
        encoded = self.evaluate(f"""(() => {{
            try {{
                const bytes = Module.FS.readFile({json.dumps(path)});
                let text = '';
                for (let i = 0; i < bytes.length; i += 32768)
                    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
                return btoa(text);
            }} catch (error) {{ return null; }}
        }})()""")
        return None if encoded is None else base64.b64decode(encoded)

    def close(self):
        self.browser.send("Target.closeTarget", {"targetId": self.target})
