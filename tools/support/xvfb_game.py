# The real game on a private X server: Xvfb on a display number it picks itself, openbox
# when a case needs a window manager, the game started in an empty directory with its output
# in files, keys through xdotool, screenshots read from xwd, the close button through Xlib.
# A case that fails prints what each game it started wrote, and the last programs it ran to
# their end (see games_said).
import atexit
import contextlib
import ctypes
import os
import resource
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time

from support.checks import Failure, check, on_failure, wait_for
from support.chunk_file import chunk_path, is_whole_chunk_file
from support.images import Image

WINDOW_TITLE = "Vandrel game"
# What a failing case prints of each game's output: all of standard error up to this many
# lines, and the last lines of standard output.
REPORTED_STDERR_LINES = 200
REPORTED_STDOUT_LINES = 40


def die_with_parent():
    """For preexec_fn: if the test itself is killed (a CTest timeout), its Xvfb and game go with it."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def process_cpu_seconds(pid):
    """User and system time of the whole process (every thread), from /proc."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def parse_xwd(data):
    header = struct.unpack(">25I", data[:100])
    (header_size, _version, _format, _depth, width, height, _xoffset, byte_order, _unit, _bit_order, _pad,
     bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask, _bits_rgb, _entries, ncolors,
     *_rest) = header
    check(bits_per_pixel == 32, f"xwd: {bits_per_pixel} bits per pixel, expected 32")
    offset = header_size + ncolors * 12
    endian = "<" if byte_order == 0 else ">"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    pixels = bytearray(width * height * 3)
    if endian == "<" and (rs, gs, bs) == (16, 8, 0):
        # The usual TrueColor layout, bytes B G R X: slice the channels out whole rows at a time.
        for y in range(height):
            line = data[offset + y * bytes_per_line:offset + y * bytes_per_line + width * 4]
            row = pixels[y * width * 3:(y + 1) * width * 3]
            row[0::3], row[1::3], row[2::3] = line[2::4], line[1::4], line[0::4]
            pixels[y * width * 3:(y + 1) * width * 3] = row
        return Image(width, height, bytes(pixels))
    for y in range(height):
        line = data[offset + y * bytes_per_line:offset + y * bytes_per_line + width * 4]
        values = struct.unpack(f"{endian}{width}I", line)
        row = bytearray(width * 3)
        row[0::3] = bytes((v >> rs) & 0xFF for v in values)
        row[1::3] = bytes((v >> gs) & 0xFF for v in values)
        row[2::3] = bytes((v >> bs) & 0xFF for v in values)
        pixels[y * width * 3:(y + 1) * width * 3] = row
    return Image(width, height, bytes(pixels))


# ---- the display ----

class Display:
    """A private Xvfb server; the number is picked by Xvfb itself (-displayfd)."""

    def __init__(self, width=1280, height=720):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 10
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            piece = os.read(read_fd, 16)
            if not piece:
                break
            number += piece
        os.close(read_fd)
        if not number.strip():
            self.close()
            raise Failure("Xvfb did not start")
        self.name = ":" + number.decode().strip()

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        return env

    def run(self, *args, check_status=True):
        result = subprocess.run(list(args), env=self.env(), capture_output=True, timeout=20)
        if check_status and result.returncode != 0:
            raise Failure(f"{args[0]} failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
        return result.stdout

    def screenshot(self, window=None):
        target = ["-id", str(window)] if window else ["-root"]
        return parse_xwd(self.run("xwd", "-silent", *target))

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def wait_for_window_manager(display, wm):
    """Until openbox maps new windows. It names itself on the root window early in its
    start-up, and a window mapped before the start-up ends is never shown, which leaves SDL
    waiting for its window for ever. So small probe windows are opened, one after another,
    until openbox takes one on (WM_STATE Normal)."""
    wait_for(lambda: b"window id" in display.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check_status=False),
             30, "openbox to take the screen")
    deadline = time.monotonic() + 30
    while True:
        check(wm.poll() is None, f"openbox ended with status {wm.returncode}")
        probe = subprocess.Popen(["xlogo", "-title", "vandrel-wm-probe", "-geometry", "20x20"], env=display.env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        try:
            shown = time.monotonic() + 2
            while time.monotonic() < shown:
                out = display.run("xprop", "-name", "vandrel-wm-probe", "WM_STATE", check_status=False)
                if b"Normal" in out:
                    return
                time.sleep(0.05)
        finally:
            probe.terminate()
            probe.wait()
        check(time.monotonic() < deadline, "openbox never showed a new window within 30 s")


def start_openbox(display):
    """openbox on the display, once it shows new windows; the caller ends the process."""
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=display.env(), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
    try:
        wait_for_window_manager(display, wm)
    except BaseException:
        wm.terminate()
        wm.wait()
        raise
    return wm


# ---- the game ----

def make_game_dir(repo_dir, with_sheet=True):
    """An empty directory that holds only assets/tiles.png (or nothing at all)."""
    path = tempfile.mkdtemp(prefix="vandrel-e2e-")
    if with_sheet:
        os.mkdir(os.path.join(path, "assets"))
        shutil.copyfile(os.path.join(repo_dir, "assets", "tiles.png"), os.path.join(path, "assets", "tiles.png"))
    return path


# Every game this process started, and the directory that keeps their output: outside the
# games' own directories, which a case removes before its failure is printed.
_games = []
_output_dir = None
# The last programs run to their end by run_program, each (command, status, stdout, stderr).
_programs = []
REPORTED_PROGRAMS = 3


def _output_path(stream):
    global _output_dir
    if _output_dir is None:
        _output_dir = tempfile.mkdtemp(prefix="vandrel-game-output-")
        atexit.register(shutil.rmtree, _output_dir, True)
    return os.path.join(_output_dir, f"{stream}-{len(_games)}.txt")


def _last_lines(text, count):
    lines = text.splitlines()
    cut = f"[{len(lines) - count} lines before these left out]\n" if len(lines) > count else ""
    return cut + "\n".join(lines[-count:])


def run_program(command, timeout=30, **options):
    """subprocess.run of the game or a tool to its end, its output captured as text and kept
    for the report of a failing case; the options are subprocess.run's."""
    try:
        result = subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=timeout, **options)
    except subprocess.TimeoutExpired as expired:
        said = [(part or b"").decode(errors="replace") if isinstance(part, bytes) else (part or "")
                for part in (expired.stdout, expired.stderr)]
        _programs.append((command, f"still running after {timeout} s", *said))
        del _programs[:-REPORTED_PROGRAMS]
        raise
    _programs.append((command, f"ended with status {result.returncode}", result.stdout, result.stderr))
    del _programs[:-REPORTED_PROGRAMS]
    return result


def games_said():
    """For each game started, how it stands, its standard error and the last lines of its
    standard output; the same for the last programs run to their end."""
    parts = []
    for number, (command, state, stdout, stderr) in enumerate(reversed(_programs)):
        which = "the last program run" if number == 0 else "the one run before it"
        parts.append(f"--- {which} ({' '.join(command)}): {state}")
        parts.append(f"--- its standard error:\n{_last_lines(stderr, REPORTED_STDERR_LINES)}")
        parts.append(f"--- the last lines of its standard output:\n{_last_lines(stdout, REPORTED_STDOUT_LINES)}")
    for number, game in enumerate(_games, 1):
        status = game.process.poll()
        state = "still running" if status is None else f"ended with status {status}"
        parts.append(f"--- game {number} of {len(_games)} ({' '.join(game.command)}, in {game.directory}): {state}")
        parts.append(f"--- its standard error:\n{_last_lines(game.stderr(), REPORTED_STDERR_LINES)}")
        parts.append(f"--- the last lines of its standard output:\n{_last_lines(game.stdout(), REPORTED_STDOUT_LINES)}")
    return "\n".join(parts)


on_failure(games_said)


class Game:
    """The real game, run in `directory` on `display`, with its output captured to files."""

    def __init__(self, binary, directory, display=None, env=None, file_size_limit=None, closed_descriptors=False,
                 before_exec=None, stdout_to_gone_reader=False, stdout_fd=None, args=(), extra_env=None):
        """file_size_limit: bytes any one file the game writes may reach (RLIMIT_FSIZE, raised
        again with set_file_size_limit). closed_descriptors: start with 0, 1 and 2 closed.
        before_exec: called in the game's own process just before it starts, where
        os.getpid() is already the game's process id. stdout_to_gone_reader: standard output
        is a pipe whose reading end is closed, as `vandrel | head -1` leaves it. stdout_fd: the
        game's standard output is this descriptor (a pipe the caller holds) rather than a file;
        stdout() is then empty. args: the game's command line. extra_env: variables set on top of
        `env` (or of the display's)."""
        self.directory = directory
        self.command = [binary, *args]
        self.stdout_path = _output_path("stdout")
        self.stderr_path = _output_path("stderr")
        if env is None:
            env = display.env()
            env["SDL_VIDEODRIVER"] = "x11"
            env.pop("WAYLAND_DISPLAY", None)
        env = {**env, **(extra_env or {})}
        self.display = display

        def prepare():
            die_with_parent()
            if file_size_limit is not None:
                # Ignored, the signal lets write() fail with EFBIG as on a full disk.
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, resource.RLIM_INFINITY))
            if before_exec is not None:
                before_exec()
            if closed_descriptors:
                for fd in (0, 1, 2):
                    os.close(fd)

        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            reader = None
            if stdout_to_gone_reader:
                reader, writer = os.pipe()
                out = writer
            elif stdout_fd is not None:
                out = stdout_fd
            self.process = subprocess.Popen(self.command, cwd=directory, env=env, stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL, preexec_fn=prepare)
            if reader is not None:
                os.close(reader)
                os.close(writer)
        _games.append(self)
        self.window = None

    def set_file_size_limit(self, limit):
        resource.prlimit(self.process.pid, resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))

    def chunk_path(self, x, y):
        return chunk_path(self.directory, x, y)

    def chunk_is_whole(self, x, y):
        return is_whole_chunk_file(self.chunk_path(x, y))

    def running(self):
        return self.process.poll() is None

    def wait_window(self, timeout=10):
        def find():
            check(self.running(), f"the game ended early with status {self.process.returncode}: {self.stderr()}")
            found = self.display.run("xdotool", "search", "--name", WINDOW_TITLE, check_status=False).split()
            return int(found[0]) if found else None

        self.window = wait_for(find, timeout, "the game's window")
        return self.window

    def wait_frames_running(self, timeout=10):
        """The start-up save has written chunk (0, 0) and a frame is on screen."""
        self.wait_window(timeout)
        wait_for(lambda: self.chunk_is_whole(0, 0) or not self.running(), timeout, "0_0.chunk with 23572 bytes")
        check(self.running(), f"the game ended early with status {self.process.returncode}")
        self.wait_first_frame(timeout)

    def wait_first_frame(self, timeout=10):
        """A frame is on screen, in the window that stays: SDL may replace the first window while
        it sets up the renderer, so a message sent to the window found first can meet none."""
        self.wait_window(timeout)
        # Until the frame counter shows in the top left corner, a picture is of the empty
        # window, which looks like a world without sprites.
        wait_for(lambda: self.shows_frame_counter() or not self.running(), timeout, "the first frame on screen")
        check(self.running(), f"the game ended early with status {self.process.returncode}")
        self.wait_window(timeout)

    def shows_frame_counter(self):
        image = self.screenshot()
        return any(image.at(x, y) != (0, 0, 0) for y in range(0, 25) for x in range(0, 200, 2))

    def key(self, name):
        """One press of a key, as tap() for a key without modifiers (a walking key steps exactly
        one cell, however busy the machine); a chord ("alt+Return") through xdotool."""
        if "+" in name:
            self.display.run("xdotool", "key", name)
        else:
            self.tap(name)

    def tap(self, name):
        """One quick press of a key without modifiers (an X keysym name: "a", "Left"), press and
        release in one request to the X server, which hands both to the game together: no frame
        falls between them, so a walking key steps exactly one cell (xdotool's key waits between
        the two, and a key still held at the next frame walks a second cell)."""
        tap_key(self.display.name, name)

    def hold_key(self, name, seconds):
        self.display.run("xdotool", "keydown", name)
        time.sleep(seconds)
        self.display.run("xdotool", "keyup", name)

    def screenshot(self):
        try:
            return self.display.screenshot(self.window)
        except Failure as failure:
            # SDL may still replace its first window while it sets up the renderer, more
            # slowly on a loaded machine: the window looked up before is gone, so look again.
            if "BadWindow" not in str(failure):
                raise
            self.wait_window()
            return self.display.screenshot(self.window)

    def stable_screenshot(self, top=60, timeout=5):
        """A screenshot that the next one repeats below row `top` (the frame counter may change)."""
        previous = self.screenshot()
        deadline = time.monotonic() + timeout
        while True:
            time.sleep(0.05)
            current = self.screenshot()
            if current.below(top) == previous.below(top):
                return current
            if time.monotonic() > deadline:
                raise Failure("the picture never settled")
            previous = current

    def close_with_button(self):
        send_delete_window(self.display.name, self.window)

    def wait_exit(self, timeout=10):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure(f"the game did not end within {timeout} s")

    def quit_with_escape(self, tries=5, seconds_each=3):
        """Presses Escape until the game ends and returns its status. A press that comes
        while the window is still being set up, before it takes keys, is lost, as it would be
        for a player; one that reaches a running game ends it after the current frame."""
        for _ in range(tries):
            self.key("Escape")
            try:
                return self.process.wait(timeout=seconds_each)
            except subprocess.TimeoutExpired:
                continue
        self.process.kill()
        self.process.wait()
        raise Failure(f"the game did not end after {tries} presses of Escape, {seconds_each} s apart")

    def stdout(self):
        return open(self.stdout_path, encoding="utf-8", errors="replace").read()

    def stderr(self):
        return open(self.stderr_path, encoding="utf-8", errors="replace").read()

    def kill(self):
        if self.running():
            self.process.kill()
            self.process.wait()


# ---- Xlib through ctypes: the close button, window properties ----

class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class _XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_XErrorEvent))
# The X errors this process's own Xlib calls met, in words. Xlib's own handler would end the
# process at the first, before a failing case could print what its games said.
x_errors = []


@_X_ERROR_HANDLER
def _keep_x_error(_display, error):
    event = error.contents
    x_errors.append(f"X error {event.error_code} for request {event.request_code}.{event.minor_code} on "
                    f"resource {event.resourceid:#x}")
    return 0


def load_x11():
    """libX11, whose errors go to x_errors rather than ending the process."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XSetErrorHandler.argtypes = [_X_ERROR_HANDLER]
    x11.XSetErrorHandler.restype = ctypes.c_void_p
    x11.XSetErrorHandler(_keep_x_error)
    return x11


def x_errors_met():
    return "--- X errors this test met:\n" + "\n".join(x_errors) if x_errors else ""


on_failure(x_errors_met)


@contextlib.contextmanager
def xlib_connection(display_name):
    """(libX11, an open connection to the display), closed on leaving. XOpenDisplay,
    XInternAtom, XSendEvent, XGetWindowProperty, XFlush, XSync and XFree have their types set."""
    x11 = load_x11()
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    check(display, f"cannot open display {display_name}")
    try:
        yield x11, display
    finally:
        x11.XCloseDisplay(display)


def tap_key(display_name, name):
    """Game.tap's press and release through the XTEST extension, sent in one flush."""
    with xlib_connection(display_name) as (x11, display):
        xtest = ctypes.CDLL("libXtst.so.6")
        xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        keycode = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
        check(keycode != 0, f"the display has no key {name!r}")
        for down in (1, 0):
            check(xtest.XTestFakeKeyEvent(display, keycode, down, 0) != 0, "XTestFakeKeyEvent failed")
        x11.XFlush(display)


def send_delete_window(display_name, window):
    """WM_DELETE_WINDOW, as a window manager sends it for the close button."""
    with xlib_connection(display_name) as (x11, display):
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        errors = len(x_errors)
        check(x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)) != 0, "XSendEvent failed")
        x11.XSync(display, 0)
        check(len(x_errors) == errors, f"the close button's message to window {window:#x} was refused: "
                                       f"{x_errors[errors:]}")
