#!/usr/bin/env python3
# End-to-end cases of what keeps a player's changes from anything outside the game: the real
# game under a private Xvfb, with world.lock deleted, moved or replaced and a world reached by
# a second path, vandrel-terrain writing into a world being played or while a game starts on
# it, a chunk file replaced behind the game, a file that cannot be opened or read for a while
# (the open-file limit, and the read fault injector preloaded into the game), a game killed
# right after a felling, and a disk that takes only a few writes a second. Needs root for
# mounts, loop devices and cgroups, and fails rather than passes where it cannot set its fault
# up.
import ctypes
import functools
import os
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (ALREADY_OPEN_LINE, CHUNK_FILE_BYTES, FELLED_LINE, NOTHING_RECORD,  # noqa: E402
                         TREE_CELL, TREE_RECORD, Context, Failure, cases_in, check, describe_exit,
                         die_with_parent, fell_tree_above_start, game_case_main, generated_chunk, is_stopped,
                         make_world, press_until, read_bytes, run_command, step_east, tile_type_in_file, tree_world,
                         wait_for, wait_refusal_shown, wait_taking_keys, walk_until_chunk_1_0_unloads, with_tiles,
                         write_bytes)
from support.chunk_file import CHUNKS_DIR  # noqa: E402
from support.xvfb_game import load_x11, x_errors  # noqa: E402

CLOSE_OTHER_GAME_LINE = "Close the other game first, then start this one again."
TOOL_REFUSAL = "a Vandrel game is playing the world there; close the game first"
# The longest a frame may wait: a player sees a longer gap as a freeze.
MAX_FRAME_GAP_MS = 100

libc = ctypes.CDLL(None, use_errno=True)


def bytes_if_any(path):
    return read_bytes(path) if os.path.isfile(path) else None


def check_no_damaged_files(chunks, game):
    damaged = [name for name in os.listdir(chunks) if ".damaged" in name]
    check(not damaged, f"files were set aside as damaged: {damaged}")
    check("moved it to" not in game.stderr(), f"the game set a file aside:\n{game.stderr()}")


# ---- what a refused game opens: inotify through ctypes ----

IN_ALL_EVENTS = 0xFFF
IN_OPEN, IN_CLOSE_WRITE, IN_CLOSE_NOWRITE = 0x20, 0x08, 0x10
IN_NONBLOCK = os.O_NONBLOCK


class DirectoryWatch:
    """Every inotify event on the world's directory and its chunks directory."""

    def __init__(self, directories):
        self.fd = libc.inotify_init1(IN_NONBLOCK)
        check(self.fd >= 0, f"inotify_init1 failed: {os.strerror(ctypes.get_errno())}")
        self.watches = {}
        for directory in directories:
            wd = libc.inotify_add_watch(self.fd, directory.encode(), IN_ALL_EVENTS)
            check(wd >= 0, f"cannot watch {directory}: {os.strerror(ctypes.get_errno())}")
            self.watches[wd] = directory

    def take(self):
        """(directory, name, mask) of each event so far; name is '' for the directory itself."""
        events = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return events
            at = 0
            while at < len(data):
                wd, mask, _cookie, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace")
                events.append((self.watches.get(wd, "?"), name, mask))
                at += 16 + length

    def close(self):
        os.close(self.fd)


def check_opened_only_the_lock(events, world_dir):
    """Opening and closing the world's directory or world.lock is taking the lock; anything else
    (a chunk file, the chunks directory, a file made or changed) is touching the world."""
    lock_events = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE
    for directory, name, mask in events:
        is_lock = directory == world_dir and name in ("", "world.lock") and mask & ~lock_events & 0xFFF == 0
        check(is_lock, f"the refused game touched {os.path.join(directory, name)} (inotify mask {mask:#x})")


def start_refused_game(ctx, directory, first_pid, world_dir):
    """A second game on the world while the process that holds it is stopped (so that every
    event is the second game's): it must say why on standard error and in its window, open
    nothing but the lock, and end with status 1. The first process goes on afterwards."""
    chunks = os.path.join(world_dir, "chunks")
    os.kill(first_pid, signal.SIGSTOP)
    watch = DirectoryWatch([world_dir, chunks])
    try:
        second = ctx.start(directory, ctx.display())
        second.wait_window()
        wait_for(lambda: ALREADY_OPEN_LINE in second.stderr(), 10, "the second game to say the world is open")
        check(CLOSE_OTHER_GAME_LINE in second.stderr(), f"no line {CLOSE_OTHER_GAME_LINE!r}:\n{second.stderr()}")
        wait_refusal_shown(second)
        second.close_with_button()
        status = second.wait_exit()
        check(status == 1, f"the refused game must end with status 1, got {describe_exit(status)}")
        check_opened_only_the_lock(watch.take(), world_dir)
    finally:
        watch.close()
        os.kill(first_pid, signal.SIGCONT)


# ---- one game per world, whatever happens to world.lock or the path ----

def delete_lock(world_dir):
    os.unlink(os.path.join(world_dir, "world.lock"))


def move_lock(world_dir):
    os.rename(os.path.join(world_dir, "world.lock"), os.path.join(os.path.dirname(world_dir), "world.lock.old"))


def replace_lock(world_dir):
    fresh = os.path.join(os.path.dirname(world_dir), "fresh.lock")
    write_bytes(fresh, b"")
    os.rename(fresh, os.path.join(world_dir, "world.lock"))


LOCK_CHANGES = [("lock_deleted", delete_lock), ("lock_moved", move_lock), ("lock_replaced", replace_lock)]


def lock_change_case(ctx, row):
    # The first game fells a tree; world.lock is then deleted, moved or replaced, as a player
    # clearing a "stale" lock would; a second game is still refused, and the felling stays.
    _name, change = row
    directory, chunks, _with_tree, felled = tree_world(ctx)
    world_dir = os.path.dirname(chunks)
    start_chunk = os.path.join(chunks, "0_0.chunk")
    first = ctx.start(directory, ctx.display())
    wait_taking_keys(first)
    fell_tree_above_start(first, start_chunk, felled)
    change(world_dir)
    start_refused_game(ctx, directory, first.process.pid, world_dir)
    step_east(first)
    status = first.quit_with_escape()
    check(status == 0, f"the first game ended with {describe_exit(status)}: {first.stderr()}")
    check(read_bytes(start_chunk) == felled, "0_0.chunk lost the felled tree")


class BindMount:
    """`source` mounted again, read-only, at a new directory `target`."""

    def __init__(self, source, target):
        check(os.geteuid() == 0, "a second path to a world needs root, for a bind mount")
        os.makedirs(target)
        self.target = target
        run_command("mount", "--bind", source, target)
        try:
            run_command("mount", "-o", "remount,bind,ro", target)
        except Failure:
            self.close()
            raise

    def close(self):
        subprocess.run(["umount", self.target], capture_output=True)


def two_paths_case(ctx, read_only_first):
    # One world reached by two paths: the player's writable one, and a read-only bind mount of
    # it in another game directory. Whichever game comes first, the other is refused.
    directory, chunks, _with_tree, felled = tree_world(ctx)
    world_dir = os.path.dirname(chunks)
    start_chunk = os.path.join(chunks, "0_0.chunk")
    other = ctx.game_dir()
    mount = BindMount(world_dir, os.path.join(other, "data", "worlds", "test_world"))
    try:
        first_dir, second_dir = (other, directory) if read_only_first else (directory, other)
        first = ctx.start(first_dir, ctx.display())
        wait_taking_keys(first)
        if not read_only_first:
            fell_tree_above_start(first, start_chunk, felled)
        start_refused_game(ctx, second_dir, first.process.pid, world_dir)
        status = first.quit_with_escape()
        check(status == 0, f"the first game ended with {describe_exit(status)}: {first.stderr()}")
    finally:
        for game in ctx.games:
            game.kill()
        mount.close()
    if not read_only_first:
        check(read_bytes(start_chunk) == felled, "0_0.chunk lost the felled tree")


def case_read_only_path_first(ctx):
    two_paths_case(ctx, read_only_first=True)


def case_writable_path_first(ctx):
    two_paths_case(ctx, read_only_first=False)


# ---- vandrel-terrain into a world being played ----

def tool(ctx):
    return os.path.join(os.path.dirname(ctx.binary), "vandrel-terrain")


TOOL_OUTPUTS = [
    ("chunk", ["chunk", "--seed=23462547245", "--x=0", "--y=0"]),
    ("map", ["map", "--seed=23462547245", "--from=0,0", "--to=0,0"]),
]


def tool_out_case(ctx, row):
    # The tool's output aimed at the chunk file that holds the felled tree: refused while the
    # game plays, with the reason and status 1; the file is the game's, and stays so.
    _name, arguments = row
    directory, chunks, _with_tree, felled = tree_world(ctx)
    start_chunk = os.path.join(chunks, "0_0.chunk")
    game = ctx.start(directory, ctx.display())
    wait_taking_keys(game)
    fell_tree_above_start(game, start_chunk, felled)
    result = subprocess.run([tool(ctx), *arguments, f"--out={start_chunk}"], capture_output=True, text=True, timeout=60)
    check(result.returncode == 1, f"vandrel-terrain wrote into the world being played: status {result.returncode}")
    check(f"cannot write {start_chunk}: {TOOL_REFUSAL}" in result.stderr,
          f"vandrel-terrain did not say why it refused:\n{result.stderr}")
    check(read_bytes(start_chunk) == felled, "0_0.chunk changed while the game played")
    status = game.quit_with_escape()
    check(status == 0, f"the game ended with {describe_exit(status)}: {game.stderr()}")
    check(read_bytes(start_chunk) == felled, "0_0.chunk lost the felled tree")


def case_game_starting_while_the_tool_writes(ctx):
    # vandrel-terrain replaces the chunk file that holds a tree, and a game starts on that world
    # while the tool is in the middle of it: held by the read fault injector where it makes
    # its temporary, and again where it opens that to sync and rename it. Each time the game is
    # refused and touches nothing, so no game ever plays a world whose file the tool is about
    # to replace. Once the tool is done, a game plays the tool's chunk.
    directory, chunks, with_tree, _felled = tree_world(ctx)
    world_dir = os.path.dirname(chunks)
    start_chunk = os.path.join(chunks, "0_0.chunk")
    faults = ctx.read_faults()
    faults.set(f"open stop */{CHUNKS_DIR}/.0_0.chunk.tmp-*")
    command = [tool(ctx), "chunk", "--seed=23462547245", "--x=0", "--y=0", f"--out={start_chunk}"]
    writer = subprocess.Popen(command, env={**os.environ, **faults.env()}, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, preexec_fn=die_with_parent)
    try:
        stops = 0
        while True:
            wait_for(lambda: writer.poll() is not None or is_stopped(writer.pid), 30,
                     "vandrel-terrain to be held in its write, or to end")
            if writer.poll() is not None:
                break
            stops += 1
            check(read_bytes(start_chunk) == with_tree, "0_0.chunk was replaced before the write was done")
            start_refused_game(ctx, directory, writer.pid, world_dir)
        _out, err = writer.communicate(timeout=30)
    finally:
        if writer.poll() is None:
            writer.kill()
            writer.wait()
    check(writer.returncode == 0, f"vandrel-terrain ended with status {writer.returncode}: {err}")
    check(stops == 2, f"vandrel-terrain was held {stops} times, not where it makes its temporary and where "
                      "it renames it")
    written = generated_chunk(ctx, 0, 0)
    check(read_bytes(start_chunk) == written, "0_0.chunk is not the chunk vandrel-terrain wrote")
    game = ctx.start(directory, ctx.display())
    wait_taking_keys(game)
    status = game.quit_with_escape()
    check(status == 0, f"the game after the tool ended with {describe_exit(status)}: {game.stderr()}")
    check(read_bytes(start_chunk) == written, "the game did not keep the chunk vandrel-terrain wrote")


# ---- files changed behind the game, or that cannot be opened for a while ----

def case_file_replaced_behind_the_game(ctx):
    # Another chunk's file copied over the one that holds the felled tree while the game plays:
    # at the end the game writes its chunk back, and the next start finds nothing damaged.
    directory, chunks, _with_tree, felled = tree_world(ctx)
    start_chunk = os.path.join(chunks, "0_0.chunk")
    game = ctx.start(directory, ctx.display())
    wait_taking_keys(game)
    fell_tree_above_start(game, start_chunk, felled)
    time.sleep(0.1)
    shutil.copyfile(os.path.join(chunks, "-1_0.chunk"), start_chunk)
    status = game.quit_with_escape()
    check(status == 0, f"the game ended with {describe_exit(status)}: {game.stderr()}")
    check(read_bytes(start_chunk) == felled, "the copy over 0_0.chunk stayed: the felled tree is lost")
    again = ctx.start(directory, ctx.display())
    wait_taking_keys(again)
    status = again.quit_with_escape()
    check(status == 0, f"the restarted game ended with {describe_exit(status)}")
    check_no_damaged_files(chunks, again)
    check(read_bytes(start_chunk) == felled, "the restarted game lost the felled tree")


def lowest_free_descriptor(pid):
    taken = {int(name) for name in os.listdir(f"/proc/{pid}/fd")}
    free = 0
    while free in taken:
        free += 1
    return free


class NoFreeDescriptor:
    """The game's open-file limit lowered to what it holds, so that it can open no further file.
    Not to none: poll(2) refuses more descriptors than the limit, which would end the game's
    X connection. The lowest free descriptor is exact only while the game opens and closes
    nothing of its own accord: Mesa's shader cache opens its files, and its thread writes new
    ones, around the frames that first draw the reports' panel, and a descriptor of theirs seen
    in the game's table set the limit one too high. So the game runs without that cache."""

    env = {"MESA_SHADER_CACHE_DISABLE": "true"}

    def start(self, game):
        self.pid = game.process.pid
        self.hard = resource.prlimit(self.pid, resource.RLIMIT_NOFILE)[1]
        resource.prlimit(self.pid, resource.RLIMIT_NOFILE, (lowest_free_descriptor(self.pid), self.hard))

    def stop(self):
        resource.prlimit(self.pid, resource.RLIMIT_NOFILE, (self.hard, self.hard))


class FailingReads:
    """The read fault injector in the game: the open or the reads of -1_0.chunk fail."""

    def __init__(self, faults, call, error):
        self.faults, self.rule = faults, f"{call} {error} */{CHUNKS_DIR}/-1_0.chunk"
        self.env = faults.env()

    def start(self, _game):
        self.faults.set(self.rule)

    def stop(self):
        self.faults.set()


# A file that cannot be opened or read now, and what the game says of it.
PASSING_FAILURES = [
    ("passing_open_failure", "cannot be opened (Too many open files)", lambda ctx: NoFreeDescriptor()),
    ("passing_read_error", "cannot be read (Input/output error)",
     lambda ctx: FailingReads(ctx.read_faults(), "read", "EIO")),
    ("passing_open_refusal", "cannot be opened (Permission denied)",
     lambda ctx: FailingReads(ctx.read_faults(), "open", "EACCES")),
]


def passing_failure_case(ctx, row):
    # For a while the game cannot open or read a file, and its first step brings in chunk
    # (-1, 0), whose file opens the way west (its terrain has a tree at (-1, 10), the file
    # water). The file must be neither set aside nor overwritten, and once it can be read again
    # the game reads it: the player walks through.
    _name, said, make_fault = row
    directory, chunks, _with_tree, _felled = tree_world(ctx)
    west = os.path.join(chunks, "-1_0.chunk")
    west_bytes = read_bytes(west)
    fault = make_fault(ctx)
    game = ctx.start(directory, ctx.display(), extra_env=fault.env)
    wait_taking_keys(game)
    fault.start(game)
    try:
        # A step east brings in the eight chunks around the start. Whatever the game says of
        # -1_0.chunk comes in the same frame, and a file set aside or written over ends the
        # wait too.
        press_until(game, "d", lambda: "-1_0.chunk " in game.stderr() or bytes_if_any(west) != west_bytes,
                    "the game to say why it cannot read -1_0.chunk")
        check_no_damaged_files(chunks, game)
        check(bytes_if_any(west) == west_bytes, "-1_0.chunk changed or went while it could not be read")
        check(f"-1_0.chunk {said}" in game.stderr(), f"the game did not say that -1_0.chunk {said}:\n{game.stderr()}")
    finally:
        fault.stop()
    wait_for(lambda: "-1_0.chunk could be read after all" in game.stderr(), 10, "the game to read -1_0.chunk again")
    walk_until_chunk_1_0_unloads(game)
    status = game.quit_with_escape()
    check(status == 0, f"the game ended with {describe_exit(status)}: {game.stderr()}")
    check(bytes_if_any(west) == west_bytes, "-1_0.chunk is not the file it was")
    check_no_damaged_files(chunks, game)


def case_killed_right_after_felling(ctx):
    # kill -9 the moment the felling is announced: the change was in the kernel's hands, and
    # the next start puts it in place.
    directory, chunks, _with_tree, felled = tree_world(ctx)
    start_chunk = os.path.join(chunks, "0_0.chunk")
    game = ctx.start(directory, ctx.display())
    wait_taking_keys(game)
    press_until(game, "Up", lambda: FELLED_LINE in game.stdout(), "the tree at (10, 9) to be felled")
    game.kill()
    again = ctx.start(directory, ctx.display())
    wait_taking_keys(again)
    status = again.quit_with_escape()
    check(status == 0, f"the restarted game ended with {describe_exit(status)}: {again.stderr()}")
    check(read_bytes(start_chunk) == felled, "the felled tree was lost with the killed game")
    check_no_damaged_files(chunks, again)
    leftovers = [name for name in os.listdir(chunks) if name.startswith(".")]
    check(not leftovers, f"temporaries left after the restart: {leftovers}")


# ---- a slow disk: frame gaps from the X server's own record of each frame ----

class _XDamageNotifyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong),
                ("level", ctypes.c_int), ("more", ctypes.c_int), ("timestamp", ctypes.c_ulong),
                ("area", ctypes.c_short * 4), ("geometry", ctypes.c_short * 4)]


class FrameTimes:
    """The X server's time of every frame the game puts in its window (XDamage), from start()
    to stop(): the gaps a player would see, whatever this test's own scheduling."""

    DAMAGE_REPORT_NON_EMPTY = 3

    def __init__(self, display_name, window):
        self.x11 = load_x11()
        try:
            self.damage = ctypes.CDLL("libXdamage.so.1")
        except OSError as error:
            raise Failure(f"libXdamage.so.1 (package libxdamage1) is needed to time frames: {error}")
        x11, damage = self.x11, self.damage
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name in ("XPending", "XConnectionNumber", "XFlush", "XCloseDisplay"):
            getattr(x11, name).argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                 ctypes.POINTER(ctypes.c_int)]
        damage.XDamageCreate.restype = ctypes.c_ulong
        damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        damage.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        self.display = x11.XOpenDisplay(display_name.encode())
        check(self.display, f"cannot open display {display_name}")
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        check(damage.XDamageQueryExtension(self.display, ctypes.byref(event_base), ctypes.byref(error_base)),
              "the X server has no DAMAGE extension: frames cannot be timed")
        self.notify_type = event_base.value
        self.handle = damage.XDamageCreate(self.display, window, self.DAMAGE_REPORT_NON_EMPTY)
        x11.XFlush(self.display)
        self.times = []
        self.running = True
        self.thread = threading.Thread(target=self._collect, daemon=True)

    def start(self):
        self.thread.start()

    def _collect(self):
        event = (ctypes.c_long * 24)()
        notify = ctypes.cast(event, ctypes.POINTER(_XDamageNotifyEvent)).contents
        fd = self.x11.XConnectionNumber(self.display)
        while self.running:
            while self.x11.XPending(self.display):
                self.x11.XNextEvent(self.display, event)
                if notify.type == self.notify_type:
                    self.times.append(notify.timestamp)
                    self.damage.XDamageSubtract(self.display, self.handle, 0, 0)
                    self.x11.XFlush(self.display)
            select.select([fd], [], [], 0.05)

    def stop(self):
        self.running = False
        self.thread.join()
        self.x11.XCloseDisplay(self.display)
        check(not x_errors, f"the X server refused the requests that time the frames: {x_errors}")
        gaps = [b - a for a, b in zip(self.times, self.times[1:])]
        check(len(gaps) > 10, f"only {len(self.times)} frames were seen")
        return max(gaps), len(self.times)

    def gaps(self):
        """(start, end) of each gap between frames, in milliseconds of CLOCK_MONOTONIC: the X
        server's timestamps are that clock's, cut to 32 bits."""
        now = time.monotonic_ns() // 1_000_000
        times = [now - ((now - stamp) % 2**32) for stamp in self.times]
        return list(zip(times, times[1:]))


class CpuWaits:
    """How long the threads of some processes have waited for a CPU (runnable, not running:
    the second field of /proc/PID/task/TID/schedstat), summed, sampled every few milliseconds
    from start() to stop(). On a busy machine a frame may wait for a CPU, in the game or in
    the X server; that time is the machine's, not the disk's."""

    def __init__(self, pids):
        self.pids = pids
        self.waited = {}  # nanoseconds of each thread seen, kept when the thread ends
        self.samples = []  # (CLOCK_MONOTONIC ns, nanoseconds waited by all threads)
        self.running = True
        self.thread = threading.Thread(target=self._collect, daemon=True)

    def start(self):
        self.samples.append((time.monotonic_ns(), self._total()))
        self.thread.start()

    def _total(self):
        for pid in self.pids:
            try:
                threads = os.listdir(f"/proc/{pid}/task")
            except OSError:
                continue
            for tid in threads:
                try:
                    with open(f"/proc/{pid}/task/{tid}/schedstat") as stat:
                        self.waited[(pid, tid)] = int(stat.read().split()[1])
                except (OSError, IndexError, ValueError):
                    continue
        return sum(self.waited.values())

    def _collect(self):
        while self.running:
            time.sleep(0.005)
            self.samples.append((time.monotonic_ns(), self._total()))

    def stop(self):
        self.running = False
        self.thread.join()
        self.samples.append((time.monotonic_ns(), self._total()))

    def during(self, start_ms, end_ms):
        """Milliseconds waited for a CPU between the samples around [start_ms, end_ms]. A thread's
        wait is counted once it runs again, which it does before the X server records its frame."""
        before = [waited for at, waited in self.samples if at <= start_ms * 1_000_000] or [self.samples[0][1]]
        after = [waited for at, waited in self.samples if at >= end_ms * 1_000_000] or [self.samples[-1][1]]
        return (after[0] - before[-1]) / 1_000_000


class ThrottledWrites:
    """A cgroup whose processes may write to one block device only `per_second` times a second:
    cgroup v2's io.max where the io controller is there, else v1's blkio throttle."""

    def __init__(self, device, per_second):
        rdev = os.stat(device).st_rdev
        number = f"{os.major(rdev)}:{os.minor(rdev)}"
        name = f"vandrel-e2e-{os.getpid()}-{time.monotonic_ns()}"
        v2_root = "/sys/fs/cgroup"
        v1_root = "/sys/fs/cgroup/blkio"
        controllers = os.path.join(v2_root, "cgroup.controllers")
        if os.path.exists(controllers) and "io" in open(controllers).read().split():
            self.path = os.path.join(v2_root, name)
            os.mkdir(self.path)
            self._write("io.max", f"{number} wiops={per_second}")
        elif os.path.exists(os.path.join(v1_root, "blkio.throttle.write_iops_device")):
            self.path = os.path.join(v1_root, name)
            os.mkdir(self.path)
            self._write("blkio.throttle.write_iops_device", f"{number} {per_second}")
        else:
            raise Failure("this machine has neither cgroup v2's io controller nor cgroup v1's blkio throttle: "
                          "the slow-disk test cannot slow a disk")

    def _write(self, name, text):
        with open(os.path.join(self.path, name), "w") as control:
            control.write(text)

    def join(self):
        """Puts the calling process in the cgroup (run in the game's process before it starts)."""
        self._write("cgroup.procs", str(os.getpid()))

    def close(self):
        for _ in range(50):
            try:
                os.rmdir(self.path)
                return
            except OSError:
                time.sleep(0.1)


def case_slow_disk(ctx):
    # The world on a loop device whose writes the game may make only 3 times a second (a sync
    # costs at least one): three trees felled in a row, and no frame may wait for the disk.
    # Every felling is on the disk once the game has ended.
    check(os.geteuid() == 0, "the slow-disk test needs root, for a loop device, a mount and a cgroup")
    check(os.path.exists("/dev/loop-control"), "this machine has no loop devices: the slow-disk test cannot run")
    for program in ("mkfs.ext4", "losetup"):
        check(shutil.which(program) is not None, f"{program} is missing (e2fsprogs, util-linux)")
    work = ctx.game_dir(with_sheet=False)
    image = os.path.join(work, "disk.img")
    mount = os.path.join(work, "mnt")
    os.makedirs(mount)
    with open(image, "wb") as disk:
        disk.truncate(128 * 1024**2)
    run_command("mkfs.ext4", "-q", "-F", image)
    device = run_command("losetup", "--find", "--show", image)
    mounted = False
    throttle = None
    try:
        run_command("mount", device, mount)
        mounted = True
        cells = {TREE_CELL: TREE_RECORD, (9, 10): TREE_RECORD, (11, 10): TREE_RECORD}
        with_trees = with_tiles(generated_chunk(ctx, 0, 0), cells)
        felled = with_tiles(with_trees, {cell: NOTHING_RECORD for cell in cells})
        prepared, _ = make_world(ctx, {(0, 0): with_trees})
        directory = os.path.join(mount, "game")
        shutil.copytree(prepared, directory)
        start_chunk = os.path.join(directory, CHUNKS_DIR, "0_0.chunk")
        os.sync()
        throttle = ThrottledWrites(device, 3)
        game = ctx.start(directory, ctx.display(), before_exec=throttle.join)
        wait_taking_keys(game)
        # The step and the reports came before: what is measured is felling and what follows.
        # Sampled from before the first frame recorded to after the last.
        cpu_waits = CpuWaits([game.process.pid, game.display.process.pid])
        cpu_waits.start()
        frames = FrameTimes(game.display.name, game.window)
        frames.start()
        time.sleep(0.5)
        game.key("Up")
        game.key("Left")
        game.key("Right")
        wait_for(lambda: game.stdout().count("Collected Tree from") == 3, 10, "three trees to be felled")
        # The slowed writer is busy with the fellings meanwhile (a sync alone takes a third of
        # a second), and still is when Escape comes: the end of the game waits for it.
        time.sleep(0.2)
        worst, count = frames.stop()
        cpu_waits.stop()
        # A CPU that is busy is not a disk that is slow: of each gap, what the game's threads
        # and the X server's waited for a CPU meanwhile is the machine's. A frame that waits for
        # the disk waits asleep, and all of that wait is left.
        frozen, gap = max((max(0, (end - start) - cpu_waits.during(start, end)), end - start)
                          for start, end in frames.gaps())
        print(f"slow disk (3 writes a second): worst frame gap {worst} ms over {count} frames; the most a gap "
              f"held beside waiting for a CPU: {frozen:.0f} ms (of {gap} ms)")
        check(frozen <= MAX_FRAME_GAP_MS, f"a frame waited {frozen:.0f} ms for something other than a CPU while three "
                                          f"trees were felled on a slow disk (the gap: {gap} ms)")
        status = game.quit_with_escape(seconds_each=20)
        check(status == 0, f"the game ended with {describe_exit(status)}: {game.stderr()}")
        for cell in cells:
            check(tile_type_in_file(start_chunk, cell) == 0, f"the tree felled at {cell} is still in 0_0.chunk")
        check(read_bytes(start_chunk) == felled, "0_0.chunk is not the three fellings")
    finally:
        for game in ctx.games:
            game.kill()
        if throttle is not None:
            throttle.close()
        if mounted:
            subprocess.run(["umount", mount])
        subprocess.run(["losetup", "-d", device])


CASES = cases_in(globals())
CASES.update({row[0]: functools.partial(lock_change_case, row=row) for row in LOCK_CHANGES})
CASES.update({f"tool_out_{row[0]}": functools.partial(tool_out_case, row=row) for row in TOOL_OUTPUTS})
CASES.update({row[0]: functools.partial(passing_failure_case, row=row) for row in PASSING_FAILURES})

if __name__ == "__main__":
    sys.exit(game_case_main(CASES))
