#!/usr/bin/env python3
# End-to-end cases of what the world's files keep: the real game under a private Xvfb, in a
# directory of its own, often with chunk files planted first, driven with xdotool; checks
# its files, exit status and output, and the warnings a player sees: the world made and read
# again, failed writes kept and retried, damaged, copied and hostile files set aside, one game
# per world, signals, and a power cut.
import functools
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (ALREADY_OPEN_LINE, CHUNK_FILE_BYTES, FELLED_LINE, NOTHING_RECORD, STATUS_RED,  # noqa: E402
                         TREE_CELL, TREE_RECORD, WATER_RECORD, Failure, cases_in, check, check_lake_around,
                         count_colour, describe_exit, end_with_escape, fell_tree_above_start, game_case_main,
                         generated_chunk, make_world, press_until, read_bytes, record_at, report_count,
                         run_command, step_east, tile_type_in_file, tree_world, wait_for, wait_refusal_shown,
                         wait_taking_keys, walk_until_chunk_1_0_unloads, with_tiles, write_bytes)
from support.chunk_file import (CHUNKS_DIR, POSITION, TILE_RECORD_BYTES, Tile, record_offset,  # noqa: E402
                                stored_position, tile_at, tile_record)

DATA_DIR_LINE = "Data dir: data/worlds/test_world does not exist"


def case_first_and_second_start(ctx):
    first = ctx.start_running()
    directory, display = first.directory, first.display
    time.sleep(0.2)
    end_with_escape(first)
    for sub in ("data", "data/worlds", "data/worlds/test_world/chunks"):
        check(os.path.isdir(os.path.join(directory, sub)), f"{sub}/ was not created")
    check(DATA_DIR_LINE in first.stdout(), f"first start: no line {DATA_DIR_LINE!r} on stdout:\n{first.stdout()}")
    chunk = first.chunk_path(0, 0)
    check(os.path.getsize(chunk) == CHUNK_FILE_BYTES, "0_0.chunk does not have 23572 bytes")

    # An old time stamp and the file's identity: rewriting it, even with the same bytes,
    # would change one or the other.
    os.utime(chunk, ns=(946684800 * 10**9, 946684800 * 10**9))
    before = os.stat(chunk)
    content = open(chunk, "rb").read()

    second = ctx.start(directory, display)
    second.wait_window()
    # Escape is queued whenever it comes: the first frame, which reads chunk (0, 0), runs
    # before the game asks whether to close.
    time.sleep(0.3)
    end_with_escape(second)
    check(DATA_DIR_LINE not in second.stdout(), f"second start printed {DATA_DIR_LINE!r} again")
    after = os.stat(chunk)
    check((after.st_ino, after.st_mtime_ns, after.st_size) == (before.st_ino, before.st_mtime_ns, before.st_size),
          "the second start wrote 0_0.chunk again instead of reading it")
    check(open(chunk, "rb").read() == content, "0_0.chunk changed on the second start")


def check_chunk_files(chunks, others):
    """Every x_y.chunk in the directory is a whole regular file holding chunk (x, y), near the
    start where the player walked; nothing else is there but the names in `others`."""
    for name in sorted(os.listdir(chunks)):
        path = os.path.join(chunks, name)
        parts = name[:-len(".chunk")].split("_") if name.endswith(".chunk") else []
        if len(parts) == 2 and all(p.lstrip("-").isdigit() for p in parts):
            x, y = int(parts[0]), int(parts[1])
            check(abs(x) <= 3 and abs(y) <= 3, f"a chunk file for a place the player never came near: {name}")
            check(not os.path.islink(path) and os.path.isfile(path), f"{name} is not a regular file")
            data = read_bytes(path)
            check(len(data) == CHUNK_FILE_BYTES, f"{name} has {len(data)} bytes")
            check(stored_position(data) == (x, y), f"{name} holds the chunk at {stored_position(data)}")
        else:
            check(name in others, f"an unexpected file in the chunks directory: {name}")
    for name in others:
        check(os.path.lexists(os.path.join(chunks, name)), f"{name} is missing from the chunks directory")


def start_with_a_tree_and_a_full_disk(ctx):
    """A world whose chunk (0, 0) has a tree above the start cell, and a game whose files may
    not grow past 20000 bytes: every chunk file write fails, while its short logs go on."""
    directory, chunks = make_world(ctx, {(0, 0): with_tiles(generated_chunk(ctx, 0, 0), {TREE_CELL: TREE_RECORD})})
    start_chunk = os.path.join(chunks, "0_0.chunk")
    game = ctx.start(directory, ctx.display(), file_size_limit=20000)
    game.wait_window()
    press_until(game, "Up", lambda: FELLED_LINE in game.stdout(), "the tree to be felled")
    wait_for(lambda: "Could not save chunk file" in game.stderr(), 10, "the failed write to be reported")
    check(tile_type_in_file(start_chunk, TREE_CELL) == 1, "the chunk file changed although it could not be written")
    return game, start_chunk


def case_full_disk_frees_up(ctx):
    game, start_chunk = start_with_a_tree_and_a_full_disk(ctx)
    game.set_file_size_limit(resource.RLIM_INFINITY)
    wait_for(lambda: "Saved chunk file data/worlds/test_world/chunks/0_0.chunk" in game.stderr(), 10,
             "the unsaved chunk to be saved once the disk takes it")
    end_with_escape(game)
    check(tile_type_in_file(start_chunk, TREE_CELL) == 0, "the felled tree is back in 0_0.chunk")


def case_full_disk_never_frees(ctx):
    game, start_chunk = start_with_a_tree_and_a_full_disk(ctx)
    game.key("Escape")
    status = game.wait_exit()
    err = game.stderr()
    check(status == 1, f"a game that could not save a change must end with status 1, got {describe_exit(status)}")
    check("Chunk file data/worlds/test_world/chunks/0_0.chunk could not be saved" in err,
          f"the unsaved file is not named at the end:\n{err}")


def check_set_aside_line(game, problem):
    path = f"{CHUNKS_DIR}/1_0.chunk"
    line = f"Chunk file {path} {problem}: moved it to {path}.damaged and generated the chunk anew"
    check(line in game.stderr(), f"no line {line!r} on stderr:\n{game.stderr()}")


def case_copied_chunk_file(ctx):
    # A copy of 0_0.chunk from before its tree was felled, put where chunk (1, 0) belongs.
    # Saved under the position it holds, it would bring the tree back into 0_0.chunk.
    directory, chunks, with_tree, felled = tree_world(ctx)
    start_chunk = os.path.join(chunks, "0_0.chunk")
    backup = os.path.join(directory, "0_0.chunk.backup")
    shutil.copyfile(start_chunk, backup)
    display = ctx.display()
    first = ctx.start(directory, display)
    first.wait_window()
    fell_tree_above_start(first, start_chunk, felled)
    step_east(first)
    end_with_escape(first)

    copy = os.path.join(chunks, "1_0.chunk")
    shutil.copyfile(backup, copy)
    second = ctx.start(directory, display)
    wait_taking_keys(second)
    walk_until_chunk_1_0_unloads(second)
    end_with_escape(second)

    check(read_bytes(start_chunk) == felled, "0_0.chunk is not as the felling left it: the copy came back into it")
    check_chunk_files(chunks, {"1_0.chunk.damaged"})
    check(read_bytes(copy + ".damaged") == with_tree, "1_0.chunk.damaged is not the copy that was put there")
    check_set_aside_line(second, "holds the chunk at Vec2i{x = 0, y = 0}")
    check(read_bytes(copy) == generated_chunk(ctx, 1, 0), "1_0.chunk is not chunk (1, 0) generated anew")


def plant_random_bytes(path):
    data = bytearray(os.urandom(CHUNK_FILE_BYTES))
    # A position 19 digits long, as most random bytes give: a save under it would show.
    far = 10**18 + int.from_bytes(os.urandom(6), "little")
    data[:POSITION.size] = POSITION.pack(far, -far)
    write_bytes(path, data)

    def check_aside(aside):
        check(read_bytes(aside) == data, "1_0.chunk.damaged is not the random bytes put at 1_0.chunk")

    return f"holds the chunk at Vec2i{{x = {far}, y = {-far}}}", check_aside


def plant_sparse_file(path):
    # 2 GB of zeros without writing them: its first bytes read as a chunk at (0, 0), all empty.
    size = 2 * 1024**3
    write_bytes(path, b"")
    os.truncate(path, size)

    def check_aside(aside):
        info = os.lstat(aside)
        check(info.st_size == size, f"1_0.chunk.damaged has {info.st_size} bytes, not the sparse file's {size}")
        check(info.st_blocks * 512 < 1024**2, "the sparse file was filled in")

    return "holds the chunk at Vec2i{x = 0, y = 0}", check_aside


def plant_link_to_dev_zero(path):
    os.symlink("/dev/zero", path)
    device = os.stat("/dev/zero")

    def check_aside(aside):
        check(os.path.islink(aside) and os.readlink(aside) == "/dev/zero",
              "1_0.chunk.damaged is not the link to /dev/zero")
        now = os.stat("/dev/zero")
        check(stat.S_ISCHR(now.st_mode) and (now.st_rdev, now.st_mode) == (device.st_rdev, device.st_mode),
              "/dev/zero is not the device it was")

    return "is not a regular file", check_aside


# Files that the game finds at 1_0.chunk: (name, plant(path) -> (what the game's line says is
# wrong with the file, a check of the file set aside)).
STRAY_FILES = [
    ("random_bytes", plant_random_bytes),
    ("sparse_2gb", plant_sparse_file),
    ("link_to_dev_zero", plant_link_to_dev_zero),
]


def stray_file_case(ctx, row):
    # The tree is felled, then the player walks so that chunk (1, 0) is loaded from the stray
    # file and unloaded again: neither may write to another chunk's file or move the block.
    _name, plant = row
    directory, chunks, _with_tree, felled = tree_world(ctx)
    start_chunk = os.path.join(chunks, "0_0.chunk")
    problem, check_aside = plant(os.path.join(chunks, "1_0.chunk"))
    game = ctx.start(directory, ctx.display())
    game.wait_window()
    fell_tree_above_start(game, start_chunk, felled)
    walk_until_chunk_1_0_unloads(game)
    end_with_escape(game)
    check(read_bytes(start_chunk) == felled, "0_0.chunk is not as the felling left it")
    check_chunk_files(chunks, {"1_0.chunk.damaged"})
    check_aside(os.path.join(chunks, "1_0.chunk.damaged"))
    check_set_aside_line(game, problem)


def case_links_at_temporary_names(ctx):
    # Links where the game's temporaries go, pointing out of the world: the names an older
    # game would have used (its process id) and names of the game's own shape. A write must
    # never go through one, and start-up removes only regular leftovers of a killed run.
    directory, chunks, _with_tree, felled = tree_world(ctx)
    start_chunk = os.path.join(chunks, "0_0.chunk")
    victim = os.path.join(directory, "victim.txt")
    write_bytes(victim, b"a file outside the world that nothing may change\n")
    never_made = os.path.join(directory, "never-made.txt")
    links = {f".0_0.chunk.tmp-{os.urandom(8).hex()}": victim for _ in range(6)}
    links[".0_0.chunk.tmp-fedcba9876543210"] = victim
    links.update({f".0_0.chunk.tmp-{os.urandom(8).hex()}": never_made for _ in range(2)})
    leftovers = [".0_0.chunk.tmp-0123456789abcdef", ".1_0.chunk.tmp-00000000deadbeef"]
    # Near the game's names, but not of them: start-up must leave these alone.
    strangers = {".notes.tmp-0123456789abcdef": b"notes\n", "0_0.chunk.tmp-0123456789abcdef": b"no dot\n",
                 ".1_0.chunk.tmp-4242": b"too short\n",
                 ".0_0.chunk.tmp-": b"no suffix\n", ".0_0.chunk.bak": b"a backup\n"}
    for name, target in links.items():
        os.symlink(target, os.path.join(chunks, name))
    for name in leftovers:
        write_bytes(os.path.join(chunks, name), b"half a chunk")
    for name, data in strangers.items():
        write_bytes(os.path.join(chunks, name), data)
    os.mkdir(os.path.join(chunks, ".0_0.chunk.tmp-0000000000000000"))
    victim_bytes = read_bytes(victim)
    around = [(x, y) for y in (-1, 0, 1) for x in (-1, 0, 1)]
    pid_links = {f".{x}_{y}.chunk.tmp-{{pid}}" for x, y in around}

    def plant_pid_links():
        # In the game's own process, so the names carry its process id.
        for name in pid_links:
            os.symlink(victim, os.path.join(chunks, name.format(pid=os.getpid())))

    game = ctx.start(directory, ctx.display(), before_exec=plant_pid_links)
    links.update({name.format(pid=game.process.pid): victim for name in pid_links})
    game.wait_window()
    fell_tree_above_start(game, start_chunk, felled)
    step_east(game)
    end_with_escape(game)

    check(read_bytes(victim) == victim_bytes, "the file a link pointed to was written")
    check(not os.path.lexists(never_made), "a file was made through a dangling link")
    for name, target in links.items():
        path = os.path.join(chunks, name)
        check(os.path.islink(path) and os.readlink(path) == target, f"the link {name} was removed or changed")
    for name in leftovers:
        check(not os.path.lexists(os.path.join(chunks, name)), f"the leftover temporary {name} was not removed")
    for name, data in strangers.items():
        path = os.path.join(chunks, name)
        check(os.path.isfile(path) and read_bytes(path) == data, f"{name}, not a temporary of the game, changed")
    check(os.path.isdir(os.path.join(chunks, ".0_0.chunk.tmp-0000000000000000")), "a directory was removed")
    check(stat.S_ISREG(os.lstat(start_chunk).st_mode), "0_0.chunk is not a regular file")
    check(read_bytes(start_chunk) == felled, "0_0.chunk does not hold the felled tree")
    others = set(links) | set(strangers) | {".0_0.chunk.tmp-0000000000000000"}
    check_chunk_files(chunks, others)


def case_right_and_up_into_trees(ctx):
    # Trees right of and above the start cell, D and W held together: both steps are refused,
    # each asked about its own cell. Had the refused step to the right left the frame's
    # candidate at (11, 10), the step up would be asked about (11, 9), open water, and the
    # player would walk onto the tree at (10, 9).
    with_trees = with_tiles(generated_chunk(ctx, 0, 0), {(11, 10): TREE_RECORD, TREE_CELL: TREE_RECORD})
    check(all(record_at(with_trees, cell) == WATER_RECORD for cell in ((11, 9), (10, 8))),
          "the terrain around the start is no longer lake water")
    directory, chunks = make_world(ctx, {(0, 0): with_trees})
    start_chunk = os.path.join(chunks, "0_0.chunk")
    game = ctx.start(directory, ctx.display())
    wait_taking_keys(game)
    game.key("1")
    game.display.run("xdotool", "keydown", "d", "w")
    try:
        # The reports are printed after the frame's steps: two of them, two frames with both held.
        for _ in range(2):
            before = report_count(game)
            press_until(game, "space", lambda: report_count(game) > before, "the reports with D and W held")
    finally:
        game.display.run("xdotool", "keyup", "d", "w")
    # The first step would have brought in the chunks around (0, 0), before the reports.
    check(os.listdir(chunks) == ["0_0.chunk"],
          f"the player moved with D and W held: chunk files {sorted(os.listdir(chunks))}")
    game.key("Up")
    wait_for(lambda: "Collected Tree from" in game.stdout(), 10, "a tree to be felled with Up")
    wait_for(lambda: tile_type_in_file(start_chunk, TREE_CELL) == 0, 10, "0_0.chunk to be saved")
    end_with_escape(game)
    felled = [line for line in game.stdout().splitlines() if line.startswith("Collected Tree from")]
    check(felled == [FELLED_LINE], f"Up after D and W felled {felled}, not the tree above the start cell")
    check(read_bytes(start_chunk) == with_tiles(with_trees, {TREE_CELL: NOTHING_RECORD}),
          "0_0.chunk does not hold empty ground at (10, 9) and the tree at (11, 10)")


# ---- one game per world, power cuts, signals, look-alike files ----

WARNING_ROWS = (50, 72)  # where the warning about unsaved changes goes, under the status line


def chunk_dir_snapshot(chunks):
    """Every name in the chunks directory with its identity and bytes."""
    snapshot = {}
    for name in sorted(os.listdir(chunks)):
        path = os.path.join(chunks, name)
        info = os.lstat(path)
        data = read_bytes(path) if stat.S_ISREG(info.st_mode) else None
        snapshot[name] = (info.st_ino, info.st_mtime_ns, data)
    return snapshot


def case_second_game_refused(ctx):
    # A double click on the menu entry: the second game must touch nothing of the world and
    # say so where a player sees it; the first one's felled tree stays felled.
    directory, chunks, _with_tree, felled = tree_world(ctx)
    start_chunk = os.path.join(chunks, "0_0.chunk")
    first = ctx.start(directory, ctx.display())
    wait_taking_keys(first)
    fell_tree_above_start(first, start_chunk, felled)
    before = chunk_dir_snapshot(chunks)

    second = ctx.start(directory, ctx.display())
    second.wait_window()
    wait_for(lambda: ALREADY_OPEN_LINE in second.stderr(), 10, "the second game to say the world is open")
    wait_refusal_shown(second)
    check(chunk_dir_snapshot(chunks) == before, "the second game touched the chunks directory")
    second.close_with_button()
    status = second.wait_exit()
    check(status == 1, f"the refused game must end with status 1, got {describe_exit(status)}")

    # The first game plays on, and a step still saves what it generates.
    step_east(first)
    end_with_escape(first)
    check(read_bytes(start_chunk) == felled, "0_0.chunk lost the felled tree")
    check(ALREADY_OPEN_LINE not in first.stderr(), "the first game was told its own world is open")


def case_look_alike_files_kept(ctx):
    # Names a player may give files of their own: only exact temporaries of the game's own
    # shape, regular files with one name, are removed at start-up.
    directory, chunks, _with_tree, _felled = tree_world(ctx)
    mine = {".0_0.chunk.tmp-my-notes": b"notes", ".5_5.chunk.tmp-backup.txt": b"backup",
            ".0_0.chunk.tmp-0123456789ABCDEF": b"upper case", ".1_1.chunk.tmp-4242": b"short"}
    for name, data in mine.items():
        write_bytes(os.path.join(chunks, name), data)
    precious = os.path.join(directory, "precious")
    write_bytes(precious, b"keep me")
    os.link(precious, os.path.join(chunks, ".2_2.chunk.tmp-0123456789abcdef"))
    leftover = os.path.join(chunks, ".3_3.chunk.tmp-fedcba9876543210")
    write_bytes(leftover, b"left by a killed game")
    game = ctx.start(directory, ctx.display())
    wait_taking_keys(game)
    end_with_escape(game)
    for name, data in mine.items():
        check(read_bytes(os.path.join(chunks, name)) == data, f"{name} was changed or removed")
    check(os.path.exists(os.path.join(chunks, ".2_2.chunk.tmp-0123456789abcdef")), "a hard link to a file was removed")
    check(read_bytes(precious) == b"keep me", "the file outside the world changed")
    check(not os.path.exists(leftover), "a temporary that a killed game left was not removed")


def zero_filled(path):
    write_bytes(path, bytes(CHUNK_FILE_BYTES))
    return lambda aside: check(read_bytes(aside) == bytes(CHUNK_FILE_BYTES), "the zeros set aside changed")


def sparse_zeros(path):
    write_bytes(path, b"")
    os.truncate(path, CHUNK_FILE_BYTES)
    return lambda aside: check(os.path.getsize(aside) == CHUNK_FILE_BYTES, "the sparse file set aside changed")


# What a crash leaves at 0_0.chunk: its stored position (0, 0) matches the name.
CRASH_LEFTOVERS = [("zero_filled_start_chunk", zero_filled), ("sparse_start_chunk", sparse_zeros)]


def crash_leftover_case(ctx, row):
    _name, plant = row
    directory, chunks = make_world(ctx, {})
    start_chunk = os.path.join(chunks, "0_0.chunk")
    check_aside = plant(start_chunk)
    game = ctx.start(directory, ctx.display())
    wait_taking_keys(game)
    picture = game.stable_screenshot()
    check_lake_around(picture, ctx.sheet(), picture.width // 2, picture.height // 2)
    end_with_escape(game)
    line = (f"Chunk file {CHUNKS_DIR}/0_0.chunk holds a tile the game never makes at local cell (0, 0): "
            f"moved it to {CHUNKS_DIR}/0_0.chunk.damaged and generated the chunk anew")
    check(line in game.stderr(), f"no line {line!r} on stderr:\n{game.stderr()}")
    check(read_bytes(start_chunk) == generated_chunk(ctx, 0, 0), "0_0.chunk is not the generated chunk")
    check_aside(start_chunk + ".damaged")


def send_and_wait(game, signal_number):
    game.process.send_signal(signal_number)
    return game.wait_exit()


# Signals that ask the game to end, each with a change waiting for a disk that frees up at
# that moment: the game's own shutdown saves it and the game ends with status 0.
CLOSING_SIGNALS = [("sighup", signal.SIGHUP), ("sigquit", signal.SIGQUIT), ("sigterm", signal.SIGTERM),
                   ("sigusr1", signal.SIGUSR1)]


def closing_signal_case(ctx, row):
    _name, signal_number = row
    game, start_chunk = start_with_a_tree_and_a_full_disk(ctx)
    game.set_file_size_limit(resource.RLIM_INFINITY)
    status = send_and_wait(game, signal_number)
    check(status == 0, f"a change waiting when {signal_number.name} came: {describe_exit(status)}, not status 0")
    check(tile_type_in_file(start_chunk, TREE_CELL) == 0, "the felled tree is back in 0_0.chunk")


def case_stdout_reader_gone(ctx):
    # `vandrel | head -1`: every line the game prints after the reader has gone fails; the
    # game plays on and saves as ever.
    directory, chunks, _with_tree, felled = tree_world(ctx)
    start_chunk = os.path.join(chunks, "0_0.chunk")
    game = ctx.start(directory, ctx.display(), stdout_to_gone_reader=True)
    game.wait_window()
    for _ in range(3):
        game.key("space")
        time.sleep(0.3)
    if not game.running():
        raise Failure(f"printing to a closed pipe ended the game: {describe_exit(game.process.returncode)}")
    press_until(game, "Up", lambda: read_bytes(start_chunk) == felled, "the tree to be felled and saved")
    # The first Escape closes the reports' panel.
    status = game.quit_with_escape()
    check(status == 0, f"the game ended with {describe_exit(status)}")


def case_read_only_chunks_unchanged(ctx):
    # Nothing can be written, and the player changes nothing: there is nothing to lose, and
    # the game says nothing of losses.
    directory, chunks, _with_tree, _felled = tree_world(ctx)
    subprocess.run(["chattr", "+i", chunks], check=True)
    try:
        game = ctx.start(directory, ctx.display())
        wait_taking_keys(game)
        step_east_without_files(game)
        # The first Escape closes the reports' panel.
        status = game.quit_with_escape()
    finally:
        subprocess.run(["chattr", "-i", chunks], check=True)
    err = game.stderr()
    check(status == 0, f"no change was made, yet the game ended with {describe_exit(status)}:\n{err}")
    check("could not be saved" not in err and "Could not save" not in err, f"a loss was reported:\n{err}")


def step_east_without_files(game):
    """Holds D for a moment: new chunks are generated although none can be written."""
    game.hold_key("d", 0.5)
    check(game.running(), f"the game ended while walking: {game.stderr()}")


def case_unsaved_warning_on_screen(ctx):
    # Launched from a menu, a player sees no standard error: the window says it.
    game, start_chunk = start_with_a_tree_and_a_full_disk(ctx)
    picture = game.stable_screenshot(top=80)
    red = count_colour(picture, STATUS_RED, 0, WARNING_ROWS[0], 1280, WARNING_ROWS[1])
    check(red >= 150, f"no red warning under the status line while a change is unsaved ({red} pixels)")
    game.set_file_size_limit(resource.RLIM_INFINITY)
    wait_for(lambda: tile_type_in_file(start_chunk, TREE_CELL) == 0, 10, "the change to be saved")

    def warning_gone():
        shot = game.screenshot()
        return count_colour(shot, STATUS_RED, 0, WARNING_ROWS[0], 1280, WARNING_ROWS[1]) == 0

    wait_for(warning_gone, 10, "the warning to go once everything is saved")
    end_with_escape(game)


def case_power_cut(ctx):
    # The file system's own shutdown, as a power cut leaves it: what was not on the disk is
    # gone, the log's last entries too. An XFS file system on a loop device, made here; the
    # felled tree must survive, and the chunks generated just before come back whole or not
    # at all, never as empty files the next start would take for damaged ones.
    check(os.geteuid() == 0, "the power-cut test needs root, for a loop device and mount")
    check(os.path.exists("/dev/loop-control"), "this machine has no loop devices: the power-cut test cannot run")
    for tool in ("mkfs.xfs", "xfs_io", "losetup"):
        check(shutil.which(tool) is not None, f"{tool} is missing (xfsprogs, util-linux)")
    work = ctx.game_dir(with_sheet=False)
    image = os.path.join(work, "disk.img")
    mount = os.path.join(work, "mnt")
    os.makedirs(mount)
    with open(image, "wb") as disk:
        disk.truncate(320 * 1024**2)
    run_command("mkfs.xfs", "-q", image)
    device = run_command("losetup", "--find", "--show", image)
    mounted = False
    try:
        run_command("mount", device, mount)
        mounted = True
        directory, chunks, _with_tree, felled = tree_world_in(ctx, mount)
        os.sync()
        start_chunk = os.path.join(chunks, "0_0.chunk")
        game = ctx.start(directory, ctx.display())
        wait_taking_keys(game)
        # A step east and back below the tree: the step generates the chunks around the start.
        press_until(game, "d", lambda: game.chunk_is_whole(1, 0), "the chunks around the start after a step east")
        game.key("a")
        fell_tree_above_start(game, start_chunk, felled)
        # A change is on the disk within a second. Then cut without flushing the log, as a
        # power cut does: what only the page cache or the log in memory held is lost.
        time.sleep(1.0)
        run_command("xfs_io", "-x", "-c", "shutdown", mount)
        game.kill()
        run_command("umount", mount)
        mounted = False
        run_command("mount", device, mount)
        mounted = True
        data = read_bytes(start_chunk)
        check(len(data) == CHUNK_FILE_BYTES, f"after the power cut 0_0.chunk has {len(data)} bytes")
        check(data == felled, "after the power cut the felled tree is back in 0_0.chunk")
        short = [name for name in os.listdir(chunks)
                 if name.endswith(".chunk") and os.path.getsize(os.path.join(chunks, name)) != CHUNK_FILE_BYTES]
        check(not short, f"chunk files that are not whole after the power cut: {short}")
        again = ctx.start(directory, ctx.display())
        wait_taking_keys(again)
        end_with_escape(again)
        check(read_bytes(start_chunk) == felled, "the restarted game lost the felled tree")
        damaged = [name for name in os.listdir(chunks) if ".damaged" in name]
        check(not damaged and "moved it to" not in again.stderr(),
              f"the restarted game found chunk files damaged ({damaged}):\n{again.stderr()}")
    finally:
        for game in ctx.games:
            game.kill()
        if mounted:
            subprocess.run(["umount", mount])
        subprocess.run(["losetup", "-d", device])


def tree_world_in(ctx, parent):
    """tree_world, but in a directory under `parent` (a file system of the test's own)."""
    directory, chunks, with_tree, felled = tree_world(ctx)
    moved = os.path.join(parent, "game")
    shutil.copytree(directory, moved, symlinks=True)
    return moved, os.path.join(moved, CHUNKS_DIR), with_tree, felled


CASES = cases_in(globals())
CASES.update({f"stray_{row[0]}": functools.partial(stray_file_case, row=row) for row in STRAY_FILES})
CASES.update({row[0]: functools.partial(crash_leftover_case, row=row) for row in CRASH_LEFTOVERS})
CASES.update({f"signal_{row[0]}": functools.partial(closing_signal_case, row=row) for row in CLOSING_SIGNALS})

if __name__ == "__main__":
    sys.exit(game_case_main(CASES))
