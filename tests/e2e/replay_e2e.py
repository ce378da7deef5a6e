#!/usr/bin/env python3
# End-to-end cases of recorded games and worlds of one's own: the real game under a private
# Xvfb, and the real replay. A game played on the desktop replays headless to what it did,
# down to the bytes of the chunk files it left, in a recording that carries no chunk file its
# world had as generated; a game that was killed, or whose disk filled, leaves a recording
# that replays as far as it goes; a second game refused while one records leaves the
# recording whole; recordings made to strain the replay are refused or bounded; a signal or
# the close button ends a replay early and takes its scratch directory with it, and a later
# replay removes what a killed one left; a world made with --seed holds the chunk files
# vandrel-terrain makes for that seed, plays it again without --seed, and a seed file deleted,
# emptied or changed is refused until --seed gives the right one.
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (ALREADY_OPEN_LINE, NOTHING_RECORD, WORLD_SEED, check, end_with_escape,  # noqa: E402
                         game_case_main, cases_in, generated_chunk, make_world, run_program, wait_for, with_tiles)
from recorded_games import REPLAY_LINE, check_replay_as_recorded, hold, record_game, replay_headless  # noqa: E402
from support.chunk_file import CHUNK_FILE_BYTES  # noqa: E402
from support.recording import blocks, chunk_files_written, digest, end_of  # noqa: E402

WORLD = "data/worlds/test_world"
RECORDINGS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data", "recordings")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def chunk_files(chunks_dir):
    """{(x, y): bytes} of the chunk files in a directory."""
    found = {}
    for name in os.listdir(chunks_dir):
        if name.endswith(".chunk"):
            x, y = name[:-len(".chunk")].split("_")
            found[(int(x), int(y))] = read_bytes(os.path.join(chunks_dir, name))
    return found


def case_desktop_game_replays_headless(ctx):
    """A game played on the desktop (fellings in a changed world, blocked steps, modes), with
    --record and the flight recorder beside the world; its headless replay, on nothing but the
    recording, does what it did: the same frames, cell and digest, and the bytes of every chunk
    file the desktop game left are the bytes its last write of that file had."""
    directory = ctx.game_dir()
    recording_path = os.path.join(directory, "game.vrec")
    record_game("fellings", ctx.binary, ctx.repo, recording_path, directory=directory)
    recording = read_bytes(recording_path)
    check(read_bytes(os.path.join(directory, WORLD, "last-game.vrec")) == recording,
          "the flight recorder beside the world does not hold the game --record wrote")
    end = check_replay_as_recorded(ctx.binary, recording_path)
    left = chunk_files(os.path.join(directory, WORLD, "chunks"))
    written = chunk_files_written(recording)
    check(set(written) <= set(left), f"the recording wrote chunk files the game did not leave: "
                                     f"{sorted(set(written) - set(left))}")
    for position, data in left.items():
        if position in written:
            check(digest(data) == written[position], f"chunk file {position} is not what its last write held")
    check(end.frames > 100, f"the game ran only {end.frames} frames")


def case_killed_game_leaves_a_recording(ctx):
    """Killed without warning, the game leaves last-game.vrec readable up to its last second,
    and its replay does what it did as far as it goes."""
    game = ctx.start_running()
    time.sleep(0.3)
    hold(game, ["d"], 1.0)
    hold(game, ["s"], 1.0)
    time.sleep(1.2)
    game.process.send_signal(signal.SIGKILL)
    game.process.wait()
    path = os.path.join(game.directory, WORLD, "last-game.vrec")
    check(end_of(read_bytes(path)) is None, "a killed game's recording has an END block")
    status, out, err = replay_headless(ctx.binary, path)
    match = REPLAY_LINE.search(out)
    check(status == 0 and match is not None and match.group(4).startswith("as far as the recording goes"),
          f"the replay of a killed game: status {status}, {out!r}, {err!r}")
    check(int(match.group(1)) >= 120, f"the killed game's recording holds only {match.group(1)} frames")


def case_replay_in_the_window(ctx):
    """`vandrel --replay=FILE` plays a committed recording back in the window, at its recorded
    pace, and ends with the verdict; the directory it was started in gets no world."""
    recordings = os.path.join(ctx.repo, "tests", "data", "recordings")
    directory = ctx.game_dir()
    game = ctx.start(directory, ctx.display(), args=[f"--replay={os.path.join(recordings, 'fellings.vrec')}"])
    game.wait_window()
    started = time.monotonic()
    status = game.wait_exit(timeout=60)
    took = time.monotonic() - started
    with open(os.path.join(recordings, "fellings.vrec"), "rb") as recording:
        end = end_of(recording.read())
    match = REPLAY_LINE.search(game.stdout())
    check(status == 0 and match is not None and match.group(4) == "as recorded" and match.group(3) == end.digest,
          f"the replay in the window: status {status}, {game.stdout()[-500:]!r}, {game.stderr()[-500:]!r}")
    # About a sixtieth of a second a frame: not as fast as it goes.
    check(took > end.frames / 60 * 0.8, f"{end.frames} frames replayed in {took:.1f} s: not at the recorded pace")
    check(not os.path.exists(os.path.join(directory, "data")), "the replay made a world where it was started")


SEED = 987654321


def tool_chunk(ctx, source, x, y):
    """What vandrel-terrain chunk writes for (x, y) with --seed=N or --world=DIR."""
    return subprocess.run([ctx.terrain_tool(), "chunk", source, f"--x={x}", f"--y={y}", "--out=-"],
                          capture_output=True, check=True).stdout


def check_chunks_of_seed(ctx, chunks_dir, seed, what):
    """Every chunk file in the directory is what vandrel-terrain makes for the seed."""
    files = chunk_files(chunks_dir)
    for (x, y), data in files.items():
        check(len(data) == CHUNK_FILE_BYTES, f"{what}: chunk file {x}_{y} has {len(data)} bytes")
        check(data == tool_chunk(ctx, f"--seed={seed}", x, y),
              f"{what}: chunk file {x}_{y} is not what vandrel-terrain chunk --seed={seed} makes")
    return files


def walk_into_new_chunks(game, chunks_dir, what):
    """Walks until the game has written chunk files it had not: the first step brings in the
    chunks around the start chunk; a tree in the way sends the player another way."""
    before = set(os.listdir(chunks_dir))
    for key in ("d", "a", "s", "w") * 2:
        hold(game, [key], 0.5)
        check(game.running(), f"{what}: the game ended while walking: {game.stderr()}")
        if len(set(os.listdir(chunks_dir)) - before) >= 3:
            return
    raise AssertionError(f"{what}: walking made no new chunk files: {game.stderr()}")


def case_seeded_world_is_the_tools_world(ctx):
    """--world=mine --seed=N makes a world of that seed: its seed file says so, and every chunk
    file the game writes is the one vandrel-terrain writes for that seed (and for the world's
    directory). Started again without --seed it plays the same seed, in chunks it had not
    made before; another seed is refused."""
    display = ctx.display()
    directory = ctx.game_dir()
    world = os.path.join(directory, "data/worlds/mine")
    game = ctx.start(directory, display, args=["--world=mine", f"--seed={SEED}"])
    game.wait_window()
    wait_for(lambda: os.path.exists(os.path.join(world, "chunks/0_0.chunk")), 10, "the first chunk file of mine")
    end_with_escape(game)
    check(read_bytes(os.path.join(world, "seed")) == f"{SEED}\n".encode(), "the seed file does not hold the seed")
    check(not os.path.exists(os.path.join(directory, WORLD)), "the built-in world was made too")
    first = check_chunks_of_seed(ctx, os.path.join(world, "chunks"), SEED, "the first game")
    for (x, y), data in first.items():
        check(data == tool_chunk(ctx, f"--world={world}", x, y),
              f"chunk file {x}_{y} is not what vandrel-terrain chunk --world makes")

    again = ctx.start(directory, display, args=["--world=mine"])
    again.wait_window()
    walk_into_new_chunks(again, os.path.join(world, "chunks"), "the game without --seed")
    end_with_escape(again)
    files = check_chunks_of_seed(ctx, os.path.join(world, "chunks"), SEED, "the game without --seed")
    check(len(files) >= 9, f"only {len(files)} chunk files were written")
    check(all(files[position] == data for position, data in first.items()),
          "the world's second game changed the first one's chunk files")
    refused = run_program([ctx.binary, "--world=mine", "--seed=5"], cwd=directory)
    check(refused.returncode == 2 and f"keeps the seed {SEED}" in refused.stderr,
          f"another seed for the world: status {refused.returncode}, {refused.stderr!r}")


# What happens to the seed file of a world made with --seed=42, the options the game is then
# started with, its status, what it says on standard error, the seed file afterwards, and
# whether it plays (its new chunk files the seed's) or leaves the world as it was.
SEED_FILE_CASES = [
    ("deleted", None, [], 1, ["The world data/worlds/mine has no seed file, and its chunk file 0_0.chunk was not made "
                              "with the built-in seed 23462547245", "Start it with --world=mine --seed=N"], None, False),
    ("deleted", None, ["--seed=42"], 0, ["the world data/worlds/mine had no seed file: the seed file "
                                         "data/worlds/mine/seed is written with the seed 42, which the world's "
                                         "chunks agree with"], b"42\n", True),
    ("deleted", None, ["--seed=7"], 2, ["the world mine was not made with the seed 7: its chunk file 0_0.chunk "
                                        "disagrees"], None, False),
    ("emptied", b"", [], 1, ["The seed file data/worlds/mine/seed cannot be used: it holds no seed",
                             "Start it with --world=mine --seed=N"], b"", False),
    ("emptied", b"", ["--seed=42"], 0, ["is written again with the seed 42"], b"42\n", True),
    ("edited", b"43\n", [], 1, ["The seed file data/worlds/mine/seed says 43, but the world's chunk file 0_0.chunk "
                                "was not made with that seed", "Start it with --world=mine --seed=N"], b"43\n", False),
    ("edited", b"43\n", ["--seed=42"], 0, ["the seed file data/worlds/mine/seed said 43, which the world's chunks were "
                                           "not made with"], b"42\n", True),
    ("edited", b"43\n", ["--seed=43"], 2, ["the world mine was not made with the seed 43"], b"43\n", False),
]


def run_seeded_game(ctx, display, directory, args, status, texts, plays, chunks_dir, what):
    """Starts the game with `args`; a refusal before the window ends at once, one in the window
    is closed with Escape, a game that plays walks into new chunks first."""
    game = ctx.start(directory, display, args=args)
    if status == 2:
        got = game.wait_exit(timeout=30)
    elif plays:
        game.wait_window()
        walk_into_new_chunks(game, chunks_dir, what)
        got = game.quit_with_escape()
    else:
        wait_for(lambda: texts[0] in game.stderr() or not game.running(), 20, f"{what}: the refusal")
        game.wait_window()
        got = game.quit_with_escape()
    check(got == status, f"{what}: status {got}, expected {status}; stderr {game.stderr()!r}")
    for text in texts:
        check(text in game.stderr(), f"{what}: {text!r} not on standard error: {game.stderr()!r}")


def case_seed_file_lost_or_changed(ctx):
    """A world made with --seed=42 whose seed file is then deleted, emptied or changed never
    grows chunks of another seed: started without --seed it is refused with what is wrong and
    how to mend it; --seed=42 writes the seed file again and plays; another seed is refused.
    An older world without a seed file whose chunks are the built-in seed's plays and gets
    its seed file."""
    display = ctx.display()
    made = ctx.game_dir()
    world = "data/worlds/mine"
    game = ctx.start(made, display, args=["--world=mine", "--seed=42"])
    game.wait_window()
    wait_for(lambda: os.path.exists(os.path.join(made, world, "chunks/0_0.chunk")), 10, "the first chunk file")
    end_with_escape(game)
    start_chunk = read_bytes(os.path.join(made, world, "chunks/0_0.chunk"))
    for change, contents, args, status, texts, seed_after, plays in SEED_FILE_CASES:
        what = f"seed file {change}, {' '.join(args) or 'no --seed'}"
        directory = ctx.game_dir()
        shutil.copytree(os.path.join(made, "data"), os.path.join(directory, "data"))
        seed_path = os.path.join(directory, world, "seed")
        os.remove(seed_path)
        if contents is not None:
            with open(seed_path, "wb") as f:
                f.write(contents)
        chunks_dir = os.path.join(directory, world, "chunks")
        run_seeded_game(ctx, display, directory, ["--world=mine", *args], status, texts, plays, chunks_dir, what)
        check((read_bytes(seed_path) if os.path.exists(seed_path) else None) == seed_after,
              f"{what}: the seed file holds {read_bytes(seed_path) if os.path.exists(seed_path) else None!r}")
        if plays:
            check_chunks_of_seed(ctx, chunks_dir, 42, what)
        else:
            check(chunk_files(chunks_dir) == {(0, 0): start_chunk}, f"{what}: the world's chunk files changed")
        print(f"{what}: status {status}")

    what = "an older world without a seed file"
    directory = ctx.game_dir()
    old = os.path.join(directory, "data/worlds/old")
    os.makedirs(os.path.join(old, "chunks"))
    with open(os.path.join(old, "chunks/0_0.chunk"), "wb") as f:
        f.write(tool_chunk(ctx, f"--seed={WORLD_SEED}", 0, 0))
    run_seeded_game(ctx, display, directory, ["--world=old"], 0, [], True, os.path.join(old, "chunks"), what)
    check(read_bytes(os.path.join(old, "seed")) == f"{WORLD_SEED}\n".encode(), f"{what}: got no seed file")
    check_chunks_of_seed(ctx, os.path.join(old, "chunks"), WORLD_SEED, what)


def case_second_record_game_leaves_the_recording(ctx):
    """While a game records into bug.vrec, a second game with --record=bug.vrec on the same
    world is refused and touches neither bug.vrec (an earlier recording, until the first game
    ends) nor the flight recording; the first game's recording then replays as recorded."""
    display = ctx.display()
    directory = ctx.game_dir()
    recording = os.path.join(directory, "bug.vrec")
    earlier = read_bytes(os.path.join(RECORDINGS, "borders.vrec"))
    with open(recording, "wb") as f:
        f.write(earlier)
    first = ctx.start(directory, display, args=["--record=bug.vrec"])
    first.wait_frames_running()
    hold(first, ["d"], 0.5)
    flight = os.path.join(directory, WORLD, "last-game.vrec")
    flight_before = read_bytes(flight)
    second = ctx.start(directory, display, args=["--record=bug.vrec"])
    wait_for(lambda: ALREADY_OPEN_LINE in second.stderr(), 20, "the second game's refusal")
    # Its window says so until it is closed; a signal closes it as the close button does.
    second.process.send_signal(signal.SIGTERM)
    status = second.wait_exit()
    check(status == 1, f"the second game ended with status {status}: {second.stderr()}")
    check(read_bytes(recording) == earlier, "the refused game changed bug.vrec")
    check(read_bytes(flight)[:len(flight_before)] == flight_before, "the refused game changed the flight recording")
    check(read_bytes(recording) == earlier, "bug.vrec changed before the recording game ended")
    # Its window was found before the second one came: the close button ends it.
    first.close_with_button()
    status = first.wait_exit()
    check(status == 0, f"the recording game ended with status {status}: {first.stderr()}")
    check(read_bytes(recording) != earlier, "the game's recording did not replace bug.vrec")
    check(read_bytes(recording) == read_bytes(flight), "bug.vrec is not the game the flight recorder kept")
    check(not [name for name in os.listdir(directory) if name.startswith(".bug.vrec")],
          f"temporaries left beside bug.vrec: {os.listdir(directory)}")
    check_replay_as_recorded(ctx.binary, recording)


# Bytes a frame that a played game records at most, walking across chunk files its world has
# from an earlier game (docs/recordings.md: "What it costs and weighs").
MAX_BYTES_A_FRAME = 8


def case_played_recording_is_small(ctx):
    """A game played twice in one world: the second walks over the chunk files the first
    wrote, which its recording carries by their names alone, as generated; it is a few bytes a
    frame."""
    display = ctx.display()
    directory = ctx.game_dir()
    for what in ("the first game", "the second game"):
        game = ctx.start(directory, display)
        game.wait_frames_running()
        for keys, seconds in ((["d"], 1.0), (["w"], 1.0), (["a"], 1.6), (["s"], 1.6), (["d", "w"], 0.6)):
            hold(game, keys, seconds)
        end_with_escape(game)
    data = read_bytes(os.path.join(directory, WORLD, "last-game.vrec"))
    found = blocks(data)
    carried = [payload for kind, payload in found if kind == "CHUNK_FILE"]
    check(carried, "the second game read no chunk file of the first")
    check(all(len(payload) < 8 for payload in carried),
          f"chunk files as generated carried whole: {[len(payload) for payload in carried]} bytes")
    end = end_of(data)
    per_frame = len(data) / end.frames
    print(f"the second game: {end.frames} frames, {len(carried)} chunk files read, {len(data)} bytes, "
          f"{per_frame:.2f} bytes a frame")
    check(per_frame <= MAX_BYTES_A_FRAME, f"{len(data)} bytes for {end.frames} frames: {per_frame:.1f} a frame")
    check_replay_as_recorded(ctx.binary, os.path.join(directory, WORLD, "last-game.vrec"))


def case_disk_fills_mid_game(ctx):
    """The flight recording stops where the disk filled (files may not grow past 30000 bytes,
    so the first step, which reads eight changed chunk files, cuts it inside a block) while
    the game plays on; its replay plays every whole second before the cut and says where the
    recording ends, with status 0."""
    files = {}
    for x in (-1, 0, 1):
        for y in (-1, 0, 1):
            # Changed by an earlier game: carried whole.
            files[(x, y)] = with_tiles(generated_chunk(ctx, x, y), {(0, 0): NOTHING_RECORD})
    directory, _ = make_world(ctx, files)
    game = ctx.start(directory, ctx.display(), file_size_limit=30000)
    game.wait_window()
    path = os.path.join(directory, WORLD, "last-game.vrec")
    # The first second's blocks, with the start chunk's file, before the first step.
    wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > CHUNK_FILE_BYTES, 20, "the first second recorded")
    hold(game, ["d"], 0.6)
    wait_for(lambda: "stopped: File too large" in game.stderr(), 20, "the recording to stop at the full disk")
    end_with_escape(game)
    status, out, err = replay_headless(ctx.binary, path)
    match = REPLAY_LINE.search(out)
    check(status == 0 and match is not None and "as far as the recording goes: it is cut short at byte" in out,
          f"the replay of a recording cut by a full disk: status {status}, {out!r}, {err!r}")
    check(int(match.group(1)) >= 60, f"the cut recording replays only {match.group(1)} frames")


def run_replay(ctx, recording, tmpdir, signal_at_scratch=None):
    """Runs the headless replay of `recording` with TMPDIR `tmpdir`; sends it `signal_at_scratch`
    once its scratch directory holds a chunk file. Returns its status, standard output and error, the
    largest size its scratch directory reached (bytes, as often as it could be looked at) and
    its peak memory (bytes)."""
    env = dict(os.environ, TMPDIR=tmpdir)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        replay = subprocess.Popen([ctx.binary, f"--replay={recording}", "--headless"], stdout=out, stderr=err,
                                  env=env)
        peak = 0
        sent = False
        while True:
            pid, wait_status, usage = os.wait4(replay.pid, os.WNOHANG)
            if pid != 0:
                break
            size = scratch_size(tmpdir)
            peak = max(peak, size)
            if signal_at_scratch is not None and not sent and size >= CHUNK_FILE_BYTES:
                replay.send_signal(signal_at_scratch)
                sent = True
            time.sleep(0.005)
        replay.returncode = os.waitstatus_to_exitcode(wait_status)
        out.seek(0)
        err.seek(0)
        return replay.returncode, out.read().decode(), err.read().decode(), peak, usage.ru_maxrss * 1024


def scratch_dirs(tmpdir):
    return [name for name in os.listdir(tmpdir) if "vandrel-replay-" in name]


def scratch_size(tmpdir):
    total = 0
    for root, _, names in os.walk(tmpdir):
        for name in names:
            try:
                total += os.lstat(os.path.join(root, name)).st_size
            except FileNotFoundError:
                pass
    return total


def craft(ctx, mode, number, directory):
    path = os.path.join(directory, f"{mode}-{number}.vrec")
    subprocess.run([ctx.craft, mode, str(number), path], check=True)
    return path


# Recordings made to strain the replay: (how, its size, status, texts in its line or on its
# standard error, the most chunk files its scratch directory may hold, the most memory beyond
# a plain replay's for each byte of the recording). The replay stops at its first difference.
CRAFTED = [
    ("chunk-blocks", 20000, 0, [": 1801 frames, ", "as far as the recording goes"], 20, 2),
    ("run-bytes", 1 << 20, 2, ["more than a day of play"], 0, 2),
    ("tiny-events", 16 << 20, 1, [": 1 frames, ", "first in frame 1: the recording has the player stepped"], 20, 3),
]


def case_crafted_recordings_are_bounded(ctx):
    """A recording of 20,000 chunk files "as generated", one of a megabyte of runs of equal
    frames (64 million frames) and a valid one of 16 MiB of tiny events: each is refused or
    replayed within bounds: its scratch directory holds only the chunk files the replayed game
    read and wrote, and its memory grows by a few bytes for each of its bytes."""
    work = ctx.game_dir(with_sheet=False)
    tmpdir = os.path.join(work, "tmp")
    os.mkdir(tmpdir)
    status, out, err, _, plain_memory = run_replay(ctx, craft(ctx, "still", 120, work), tmpdir)
    check(status == 0, f"a plain replay: status {status}, {out!r}, {err!r}")
    for mode, number, want_status, texts, most_files, bytes_a_byte in CRAFTED:
        path = craft(ctx, mode, number, work)
        size = os.path.getsize(path)
        status, out, err, scratch_peak, memory = run_replay(ctx, path, tmpdir)
        what = f"{mode} ({size} bytes)"
        check(status == want_status and all(text in out + err for text in texts),
              f"{what}: status {status}, {out!r}, {err!r}")
        check(scratch_peak <= most_files * CHUNK_FILE_BYTES,
              f"{what}: the scratch directory reached {scratch_peak} bytes")
        check(memory <= plain_memory + bytes_a_byte * size,
              f"{what}: {memory} bytes of memory at most, a plain replay {plain_memory}")
        check(not scratch_dirs(tmpdir), f"{what}: the scratch directory was left: {os.listdir(tmpdir)}")
        print(f"{what}: status {status}, scratch directory at most {scratch_peak / 1024:.0f} KB, memory at most "
              f"{memory / 2**20:.1f} MiB (a plain replay {plain_memory / 2**20:.1f} MiB)")


def case_signals_end_a_headless_replay(ctx):
    """SIGINT, SIGTERM and SIGHUP end a headless replay as the close button ends a game: it
    removes its scratch directory, says it ended early, and exits with status 2."""
    work = ctx.game_dir(with_sheet=False)
    tmpdir = os.path.join(work, "tmp")
    os.mkdir(tmpdir)
    long_game = craft(ctx, "still", 36000, work)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        status, out, err, _, _ = run_replay(ctx, long_game, tmpdir, signal_at_scratch=number)
        what = signal.Signals(number).name
        check(status == 2 and "ended early, after frame" in out and "it was stopped by a signal" in out,
              f"{what}: status {status}, {out!r}, {err!r}")
        check(not os.listdir(tmpdir), f"{what}: left {os.listdir(tmpdir)}")


def case_killed_replay_is_cleaned_up_by_the_next(ctx):
    """A replay killed with SIGKILL leaves its scratch directory; the next replay removes it,
    and never the directory of a replay that is still running."""
    work = ctx.game_dir(with_sheet=False)
    tmpdir = os.path.join(work, "tmp")
    os.mkdir(tmpdir)
    long_game = craft(ctx, "still", 36000, work)
    env = dict(os.environ, TMPDIR=tmpdir)
    killed = subprocess.Popen([ctx.binary, f"--replay={long_game}", "--headless"], stdout=subprocess.DEVNULL, env=env)
    left = wait_for(lambda: scratch_dirs(tmpdir), 20, "the first replay's scratch directory")
    killed.kill()
    killed.wait()
    check(scratch_dirs(tmpdir) == left, f"after SIGKILL: {os.listdir(tmpdir)}")
    running = subprocess.Popen([ctx.binary, f"--replay={long_game}", "--headless"], stdout=subprocess.PIPE, env=env)
    try:
        wait_for(lambda: scratch_dirs(tmpdir) and left[0] not in scratch_dirs(tmpdir), 20,
                 "the next replay to remove the killed one's directory")
        in_use = scratch_dirs(tmpdir)
        status, out, err = replay_headless_with(ctx.binary, os.path.join(RECORDINGS, "borders.vrec"), env)
        check(status == 0 and ": as recorded" in out, f"a replay beside it: status {status}, {out!r}, {err!r}")
        check(scratch_dirs(tmpdir) == in_use, f"the replay beside it took {in_use}: {os.listdir(tmpdir)}")
    finally:
        running.terminate()
        running.wait()
    check(not os.listdir(tmpdir), f"left {os.listdir(tmpdir)}")


def replay_headless_with(binary, path, env):
    result = subprocess.run([binary, f"--replay={path}", "--headless"], capture_output=True, text=True, env=env,
                            timeout=120)
    return result.returncode, result.stdout, result.stderr


def case_window_replay_closed_early(ctx):
    """A replay in the window, closed before its end by the close button, SIGTERM or SIGINT,
    says it ended early because the window was closed (not that the steps its recording takes
    later are missing), exits with status 2 and removes its scratch directory."""
    work = ctx.game_dir()
    tmpdir = os.path.join(work, "tmp")
    os.mkdir(tmpdir)
    # Eight seconds across chunk borders, at its recorded pace.
    long_game = os.path.join(RECORDINGS, "borders.vrec")
    display = ctx.display()
    for how in ("the close button", "SIGTERM", "SIGINT"):
        game = ctx.start(work, display, args=[f"--replay={long_game}"], env=dict(display.env(), TMPDIR=tmpdir,
                                                                               SDL_VIDEODRIVER="x11"))
        game.wait_window()
        wait_for(lambda: scratch_dirs(tmpdir), 20, f"{how}: the replay's scratch directory")
        game.wait_first_frame()
        if how == "the close button":
            game.close_with_button()
        else:
            game.process.send_signal(getattr(signal, how))
        status = game.wait_exit(timeout=30)
        check(status == 2 and "ended early, after frame" in game.stdout() and "the window was closed" in game.stdout(),
              f"{how}: status {status}, {game.stdout()!r}, {game.stderr()!r}")
        check(not os.listdir(tmpdir), f"{how}: left {os.listdir(tmpdir)}")


CASES = cases_in(globals())

if __name__ == "__main__":
    sys.exit(game_case_main(CASES))
