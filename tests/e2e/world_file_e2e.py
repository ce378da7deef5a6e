#!/usr/bin/env python3
# End-to-end cases of world files on the desktop, with the real game: the table of hostile
# world files (tools/support/world_file.py) and the files a desktop gives in their place (a
# device, a FIFO, a link at the world's name, a world that is there) are refused by
# `vandrel --import` with status 2, their reason, and nothing written; a world a game is
# playing is neither exported nor imported into, and once the game has ended its export opens as
# the same world; a disk that fails writes nothing of an import and leaves an earlier world
# file as it was.
import os
import resource
import signal
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import check, end_with_escape, game_case_main, cases_in, read_bytes, wait_for, write_bytes  # noqa: E402
from support.world_file import MAX_BYTES, hostile_world_files, read_world_file  # noqa: E402

SEED = 42


def tree(directory):
    """{relative path: bytes, or the kind of a thing that is no file} below the directory, hidden
    names and links included."""
    found = {}
    for root, dirs, names in os.walk(directory):
        for name in dirs + names:
            path = os.path.join(root, name)
            info = os.lstat(path)
            if stat.S_ISREG(info.st_mode):
                found[os.path.relpath(path, directory)] = read_bytes(path)
            else:
                found[os.path.relpath(path, directory)] = stat.filemode(info.st_mode)[0]
    return found


def run_game(ctx, directory, *arguments, limit=None):
    """The game's command line in `directory`, without a display: (status, stdout, stderr)."""
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}

    def limit_files():
        # Ignored, the signal lets write() fail with EFBIG as on a full disk.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))

    result = subprocess.run([ctx.binary, *arguments], cwd=directory, env=env, capture_output=True, text=True,
                            errors="replace", timeout=60, stdin=subprocess.DEVNULL,
                            preexec_fn=limit_files if limit is not None else None)
    return result.returncode, result.stdout, result.stderr


def world_of_seed(ctx, directory, name, positions):
    """data/worlds/NAME made with the seed, holding the chunk files vandrel-terrain makes."""
    chunks = os.path.join(directory, "data", "worlds", name, "chunks")
    os.makedirs(chunks)
    write_bytes(os.path.join(chunks, "..", "seed"), f"{SEED}\n".encode())
    for x, y in positions:
        subprocess.run([ctx.terrain_tool(), "chunk", f"--seed={SEED}", f"--x={x}", f"--y={y}",
                        f"--out={os.path.join(chunks, f'{x}_{y}.chunk')}"], check=True, capture_output=True)


def export(ctx, directory, name, path):
    status, out, err = run_game(ctx, directory, f"--export={path}", f"--world={name}")
    check(status == 0 and os.path.isfile(os.path.join(directory, path)),
          f"--export of {name}: status {status}, {out!r}, {err!r}")
    data = read_bytes(os.path.join(directory, path))
    chunk_files = len(read_world_file(data).files) - 1
    said = f"{chunk_files} chunk file{'' if chunk_files == 1 else 's'}) is in {path}, "
    check(said in out, f"--export of {name} does not say {said!r}: {out!r}")
    return data


def check_refused(ctx, directory, label, arguments, reason, ignored=()):
    """The command line is refused with `reason`, and nothing below `directory` changes but what
    starts with one of `ignored` (a running game's own files)."""
    def files():
        return {path: data for path, data in tree(directory).items() if not path.startswith(tuple(ignored))}

    before = files()
    status, out, err = run_game(ctx, directory, *arguments)
    check(status == 2, f"{label}: status {status}, not 2; stdout {out!r}, stderr {err!r}")
    check(reason in err, f"{label}: {reason!r} is not in what the game said: {err!r}")
    check(out == "", f"{label}: it said on standard output {out!r}")
    after = files()
    check(after == before, f"{label}: it changed {sorted(set(after) ^ set(before)) or 'the bytes of a file'}")


def case_hostile_world_files(ctx):
    """Every hostile world file of the table, and whatever else a desktop may give instead of
    one, is refused with status 2 and its reason, and nothing below the game's directory
    changes: no world, no hidden directory, no file."""
    directory = ctx.game_dir()
    world_of_seed(ctx, directory, "mine", [(0, 0), (1, 0), (0, 1)])
    good = export(ctx, directory, "mine", "mine.vworld")
    for label, data, reason in hostile_world_files(good):
        path = os.path.join(directory, "hostile.vworld")
        if data is None:
            with open(path, "wb") as f:
                f.truncate(MAX_BYTES + 1)
        else:
            write_bytes(path, data)
        check_refused(ctx, directory, label, ["--import=hostile.vworld", "--world=fresh"], reason)
        os.unlink(path)

    # What a desktop gives where a world file or a new world's name should be.
    os.mkfifo(os.path.join(directory, "pipe.vworld"))
    elsewhere = ctx.game_dir(with_sheet=False)
    os.symlink(elsewhere, os.path.join(directory, "data", "worlds", "linked"))
    for label, arguments, reason in [
        ("a device", ["--import=/dev/zero"], "it is not a regular file"),
        ("a FIFO", ["--import=pipe.vworld"], "it is not a regular file"),
        ("a missing file", ["--import=missing.vworld"], "No such file or directory"),
        ("a link at the world's name", ["--import=mine.vworld", "--world=linked"], "it is no world"),
        ("a world that is there", ["--import=mine.vworld"], "there is a world data/worlds/mine already"),
    ]:
        check_refused(ctx, directory, label, arguments, reason)
    check(os.listdir(elsewhere) == [], f"the import wrote through the link: {os.listdir(elsewhere)}")


def start_game_on(ctx, directory, name):
    """The game playing data/worlds/NAME, once it holds the world (its flight recorder is there)."""
    game = ctx.start(directory, ctx.display(), args=[f"--world={name}"])
    recording = os.path.join(directory, "data", "worlds", name, "last-game.vrec")
    wait_for(lambda: not game.running() or os.path.exists(recording), 20, f"the game playing {name}")
    check(game.running(), f"the game on {name} ended: {game.stderr()}")
    return game


def case_a_played_world(ctx):
    """While a game plays a world, it is neither exported (its changes may be on their way) nor
    imported into, each refused with status 2 and saying so; the game plays on. Once it has
    ended, the world's export opens as a new world holding the same chunk files and seed."""
    directory = ctx.game_dir()
    world_of_seed(ctx, directory, "one", [(0, 0)])
    export(ctx, directory, "one", "one.vworld")
    world_of_seed(ctx, directory, "mine", [(0, 0), (1, 0)])
    good = export(ctx, directory, "mine", "mine.vworld")
    game = start_game_on(ctx, directory, "mine")
    # What the game itself writes meanwhile.
    its_own = (os.path.join("data", "worlds", "mine"), "stdout-", "stderr-")
    try:
        check_refused(ctx, directory, "an export of a world being played", ["--export=now.vworld", "--world=mine"],
                      "a Vandrel game is playing it", its_own)
        check_refused(ctx, directory, "an import into a world being played", ["--import=mine.vworld"],
                      "and a Vandrel game is playing it", its_own)
        check(game.running(), f"the game ended: {game.stderr()}")
    except Exception:
        print(f"the game's standard error: {game.stderr()}", file=sys.stderr)
        raise
    end_with_escape(game)
    after = export(ctx, directory, "mine", "after.vworld")
    check(read_world_file(after).files[0] == read_world_file(good).files[0], "the seed changed in the game")
    status, out, err = run_game(ctx, directory, "--import=after.vworld", "--world=copy")
    check(status == 0 and "is the new world copy (seed 42, " in out, f"the import: {status}, {out!r}, {err!r}")
    worlds = os.path.join(directory, "data", "worlds")
    mine, copy = tree(os.path.join(worlds, "mine", "chunks")), tree(os.path.join(worlds, "copy", "chunks"))
    check(copy == mine, f"the imported world's chunk files differ from the played one's: {sorted(set(copy) ^ set(mine))}")
    check(read_bytes(os.path.join(worlds, "copy", "seed")) == b"42\n", "the imported world's seed file")


def case_a_disk_that_fails(ctx):
    """A disk that takes no file as large as a chunk file: the import says why with status 1
    and leaves nothing in data/worlds, and an export leaves an earlier world file as it was,
    with nothing beside it."""
    directory = ctx.game_dir()
    world_of_seed(ctx, directory, "mine", [(0, 0), (1, 0)])
    export(ctx, directory, "mine", "mine.vworld")
    before = tree(directory)
    status, out, err = run_game(ctx, directory, "--import=mine.vworld", "--world=copy", limit=1000)
    check(status == 1 and "cannot be written: File too large" in err and "nothing is written" in err,
          f"an import on a full disk: status {status}, {out!r}, {err!r}")
    check(tree(directory) == before, f"a failed import left {sorted(set(tree(directory)) ^ set(before))}")
    status, out, err = run_game(ctx, directory, "--export=mine.vworld", "--world=mine", limit=1000)
    check(status == 1 and "mine.vworld cannot be written: File too large" in err,
          f"an export on a full disk: status {status}, {out!r}, {err!r}")
    after = tree(directory)
    check(after == before, f"a failed export changed {sorted(set(after) ^ set(before)) or 'mine.vworld'}")


if __name__ == "__main__":
    sys.exit(game_case_main(cases_in(globals())))
