#!/usr/bin/env python3
# End-to-end cases of recorded games and worlds of one's own: the real game under a private
# Xvfb. A game played on the desktop replays headless to what it did, down to the bytes of the
# chunk files it left; a game that was killed leaves a recording that replays as far as it
# goes; a world made with --seed holds the chunk files vandrel-terrain makes for that seed.
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import check, end_with_escape, game_case_main, cases_in, run_program, wait_for  # noqa: E402
from recorded_games import REPLAY_LINE, check_replay_as_recorded, hold, record_game, replay_headless  # noqa: E402
from support.chunk_file import CHUNK_FILE_BYTES  # noqa: E402
from support.recording import chunk_files_written, digest, end_of  # noqa: E402

WORLD = "data/worlds/test_world"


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


def case_seeded_world_is_the_tools_world(ctx):
    """--world=mine --seed=N makes a world of that seed: its seed file says so, and every chunk
    file the game writes is the one vandrel-terrain writes for that seed (and for the world's
    directory). Started again without --seed it plays the same world; another seed is refused."""
    display = ctx.display()
    directory = ctx.game_dir()
    game = ctx.start(directory, display, args=["--world=mine", f"--seed={SEED}"])
    game.wait_window()
    wait_for(lambda: os.path.exists(os.path.join(directory, "data/worlds/mine/chunks/0_0.chunk")), 10,
             "the first chunk file of the world mine")
    world = os.path.join(directory, "data/worlds/mine")
    # Keys that come while the window is still being set up are lost, as they would be for a
    # player: walk until the first step has brought in the chunks around the player.
    for _ in range(5):
        hold(game, ["d"], 0.5)
        if len(os.listdir(os.path.join(world, "chunks"))) >= 9:
            break
    hold(game, ["s"], 0.7)
    end_with_escape(game)
    check(read_bytes(os.path.join(world, "seed")) == f"{SEED}\n".encode(), "the seed file does not hold the seed")
    check(not os.path.exists(os.path.join(directory, WORLD)), "the built-in world was made too")
    files = chunk_files(os.path.join(world, "chunks"))
    check(len(files) >= 9, f"only {len(files)} chunk files were written")
    tool = os.path.join(os.path.dirname(ctx.binary), "vandrel-terrain")
    for (x, y), data in files.items():
        check(len(data) == CHUNK_FILE_BYTES, f"chunk file {x}_{y} has {len(data)} bytes")
        for source in (f"--seed={SEED}", f"--world={world}"):
            made = subprocess.run([tool, "chunk", source, f"--x={x}", f"--y={y}", "--out=-"], capture_output=True,
                                  check=True).stdout
            check(made == data, f"chunk file {x}_{y} is not what vandrel-terrain chunk {source} makes")

    again = ctx.start(directory, display, args=["--world=mine"])
    again.wait_window()
    time.sleep(0.5)
    end_with_escape(again)
    check(chunk_files(os.path.join(world, "chunks")) == files, "the world's second game changed its chunk files")
    refused = run_program([ctx.binary, "--world=mine", "--seed=5"], cwd=directory)
    check(refused.returncode == 2 and f"keeps the seed {SEED}" in refused.stderr,
          f"another seed for the world: status {refused.returncode}, {refused.stderr!r}")


CASES = cases_in(globals())

if __name__ == "__main__":
    sys.exit(game_case_main(CASES))
