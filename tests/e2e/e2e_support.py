# What the end-to-end cases share, on top of tools/support/ (the real game under a private
# Xvfb, checks and waits, PNG files, the chunk file): a case's context of displays, games
# and directories with the command line of a file of such cases, the read fault injector,
# worlds with chunk files planted, what a picture of the world must show, keys pressed until
# they take, and the end of a game with Escape. Importing it puts tools/ on the path, so a
# case file may import support.* after it; every name the cases have imported from here
# still comes from here.
import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
from support.checks import Failure, cases_in, cases_main, check, run_case, wait_for  # noqa: E402,F401
from support.chunk_file import (CHUNK_CELLS, CHUNK_FILE_BYTES, CHUNKS_DIR, TILE_RECORD_BYTES, Tile,  # noqa: E402,F401
                                chunk_path, is_whole_chunk_file, record_offset, tile_at, tile_record)
from support.images import Image, read_png, write_png  # noqa: E402,F401
from support.world_layout import WORLD_DIR  # noqa: E402
from support.xvfb_game import (WINDOW_TITLE, Display, Game, die_with_parent, make_game_dir,  # noqa: E402,F401
                               parse_xwd, run_program, send_delete_window)

ZOOM = 4
CELL_PIXELS = 16 * ZOOM  # one cell on screen
PLAYER_SHEET_CELL = (25, 0)
PLAYER_TINT = (30, 100, 120)
WATER_SHEET_CELL = (19, 1)
WATER_TINT = (5, 10, 70)
SHALLOW_TINT = (5, 40, 80)
STATUS_RED = (230, 41, 55)
# GL and the software renderer may round a tinted texel differently by one step.
TOLERANCE = 2
WORLD_SEED = 23462547245
START_CELL = (10, 10)
BLACK = (0, 0, 0)
# Tile records as a chunk file holds them (terrain/tiles.h).
TREE_RECORD = tile_record(Tile(0, 1, 10, 60, 15, 255, 1, 1, 1))
NOTHING_RECORD = tile_record(Tile(0, 0, 0, 0, 0, 255, 0, 0, 0))


def describe_exit(status):
    if status < 0:
        return f"killed by signal {signal.Signals(-status).name}"
    return f"exit status {status}"


def press_until(game, key, condition, what, tries=5, seconds_each=3):
    """Presses `key` until condition() holds: a press that comes while the window is still
    being set up is lost. Only for keys that a second press leaves as the first one did."""
    for _ in range(tries):
        check(game.running(), f"the game ended early with status {game.process.returncode}: {game.stderr()}")
        game.key(key)
        try:
            return wait_for(condition, seconds_each, what)
        except Failure:
            continue
    raise Failure(f"{what}: nothing after {tries} presses of {key}, {seconds_each} s apart")


def end_with_escape(game):
    status = game.quit_with_escape()
    check(status == 0, f"Escape should end the game with status 0, got {describe_exit(status)}; "
                       f"stderr: {game.stderr()}")


def menu_entry(build_dir):
    """(id, contents) of the menu entry ID.desktop that the build made in its packaging/."""
    packaging = os.path.join(build_dir, "packaging")
    entries = [name for name in os.listdir(packaging) if name.endswith(".desktop")]
    check(len(entries) == 1, f"expected one menu entry in {packaging}, found {entries}")
    with open(os.path.join(packaging, entries[0]), encoding="utf-8") as entry:
        return entries[0][:-len(".desktop")], entry.read()


# ---- a case of the game: its displays, games and directories ----

class Context:
    def __init__(self, binary, repo, craft=None, read_faults_library=None):
        self.binary = binary
        self.repo = repo
        self.craft = craft  # vandrel-craft-recording, for the cases that make recordings of their own
        self.read_faults_library = read_faults_library
        self.displays = []
        self.games = []
        self.dirs = []

    def display(self, width=1280, height=720):
        display = Display(width, height)
        self.displays.append(display)
        return display

    def game_dir(self, with_sheet=True):
        path = make_game_dir(self.repo, with_sheet)
        self.dirs.append(path)
        return path

    def start(self, directory, display, **options):
        game = Game(self.binary, directory, display, **options)
        self.games.append(game)
        return game

    def start_running(self, display=None, with_sheet=True, **options):
        """A game in a fresh directory, on a display of its own unless one is given, once its
        first frame is on screen."""
        game = self.start(self.game_dir(with_sheet), display or self.display(), **options)
        game.wait_frames_running()
        return game

    def read_faults(self):
        """The read fault injector, with no rule yet, in a directory of its own."""
        check(self.read_faults_library is not None, "the case needs --read-faults, the read fault injector")
        return ReadFaults(self.read_faults_library, self.game_dir(with_sheet=False))

    def terrain_tool(self):
        return os.path.join(os.path.dirname(self.binary), "vandrel-terrain")

    def sheet(self):
        path = os.path.join(self.repo, "assets", "tiles.png")
        check(os.path.exists(path), "assets/tiles.png is missing from the repository")
        return read_png(path)

    def close(self):
        for game in self.games:
            game.kill()
        for display in self.displays:
            display.close()
        for path in self.dirs:
            shutil.rmtree(path, ignore_errors=True)


# ---- the read fault injector ----

class ReadFaults:
    """tests/support/read_faults.cpp, preloaded into a program started with env(): its opens
    and reads of chosen paths fail, or stop it, while set() says so."""

    def __init__(self, library, directory):
        check(os.path.isfile(library), f"the read fault injector {library} is not built")
        self.library = library
        self.rules = os.path.join(directory, "read-faults")
        self.set()

    def env(self):
        return {"LD_PRELOAD": self.library, "VANDREL_READ_FAULTS": self.rules}

    def set(self, *rules):
        """The rules from the program's next open or read on, each "CALL ACTION PATTERN": open or
        read; an errno name, or stop; an fnmatch pattern of the absolute path. None: no fault."""
        # Renamed into place, so that the program reads all of them or none.
        with open(self.rules + ".new", "w") as new_rules:
            new_rules.write("".join(rule + "\n" for rule in rules))
        os.replace(self.rules + ".new", self.rules)


def is_stopped(pid):
    """Whether the process is stopped by a signal (its state in /proc is T)."""
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] == "T"


# ---- worlds with chunk files planted ----

def generated_chunk(ctx, x, y):
    """The file the game writes when it first generates chunk (x, y)."""
    result = subprocess.run([ctx.terrain_tool(), "chunk", f"--seed={WORLD_SEED}", f"--x={x}", f"--y={y}", "--out=-"],
                            capture_output=True, check=True)
    check(len(result.stdout) == CHUNK_FILE_BYTES, f"vandrel-terrain made {len(result.stdout)} bytes for ({x}, {y})")
    return result.stdout


def with_tiles(data, records):
    """A chunk file's bytes with the records at some local cells replaced."""
    data = bytearray(data)
    for cell, record in records.items():
        data[record_offset(cell):record_offset(cell) + TILE_RECORD_BYTES] = record
    return bytes(data)


def make_world(ctx, files):
    """A game directory whose chunks directory holds `files` ({(x, y): bytes})."""
    directory = ctx.game_dir()
    chunks = os.path.join(directory, CHUNKS_DIR)
    os.makedirs(chunks)
    for (x, y), data in files.items():
        with open(os.path.join(chunks, f"{x}_{y}.chunk"), "wb") as f:
            f.write(data)
    return directory, chunks


def _run_in_context(case, args):
    read_faults = getattr(args, "read_faults", None)
    ctx = Context(os.path.abspath(args.game), os.path.abspath(args.repo), args.craft and os.path.abspath(args.craft),
                  os.path.abspath(read_faults) if read_faults else None)
    try:
        case(ctx)
    finally:
        ctx.close()


def game_case_main(cases):
    """The command line of a file of cases that each take a Context (see cases_main)."""
    return cases_main(cases, _run_in_context,
                      {"--game": "the vandrel executable", "--repo": "the source tree, for assets/tiles.png"},
                      {"--craft": (None, "vandrel-craft-recording, which writes recordings to try the replay"),
                       "--read-faults": (None, "the read fault injector (vandrel-read-faults), for the cases "
                                               "that preload it")})


# ---- what a picture of the world shows ----

def close(a, b, tolerance=TOLERANCE):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def tinted(texel, tint):
    return tuple(round(c * t / 255) for c, t in zip(texel[:3], tint))


def sprite_match(image, sheet, sheet_cell, tint, left, top):
    """Share of the sprite's opaque texels drawn as texel x tint in the cell at (left, top)."""
    _, _, rows = sheet
    matched = total = 0
    for sy in range(16):
        for sx in range(16):
            texel = rows[sheet_cell[1] * 16 + sy][sheet_cell[0] * 16 + sx]
            if texel[3] != 255:
                continue
            total += 1
            # The middle of the 4 x 4 block: nearest-neighbour magnification fills it whole.
            pixel = image.at(left + sx * ZOOM + 1, top + sy * ZOOM + 1)
            block = {image.at(left + sx * ZOOM + dx, top + sy * ZOOM + dy) for dx in range(ZOOM) for dy in range(ZOOM)}
            if close(pixel, tinted(texel, tint)) and len(block) == 1:
                matched += 1
    check(total > 0, f"sheet cell {sheet_cell} has no opaque texel")
    return matched / total


def check_player_at(image, sheet, centre_x, centre_y):
    left, top = centre_x - CELL_PIXELS // 2, centre_y - CELL_PIXELS // 2
    share = sprite_match(image, sheet, PLAYER_SHEET_CELL, PLAYER_TINT, left, top)
    check(share >= 0.95, f"the player's figure in tint {PLAYER_TINT} is not in the cell at ({left}, {top}): "
                         f"{share:.0%} of its texels match; centre pixel {image.at(centre_x, centre_y)}")


def check_lake_around(image, sheet, centre_x, centre_y):
    """The eight cells around the player show the water sprite in a lake tint."""
    left, top = centre_x - CELL_PIXELS // 2, centre_y - CELL_PIXELS // 2
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            if dx == 0 and dy == 0:
                continue
            cell_left, cell_top = left + dx * CELL_PIXELS, top + dy * CELL_PIXELS
            best = max(sprite_match(image, sheet, WATER_SHEET_CELL, tint, cell_left, cell_top)
                       for tint in (WATER_TINT, SHALLOW_TINT))
            check(best >= 0.95, f"the cell at ({cell_left}, {cell_top}) next to the player is not lake water: "
                                f"{best:.0%} of the water sprite matches; pixel {image.at(cell_left + 1, cell_top + 1)}")


# The panels over the world (game/overlays.cpp), their ground, and where they show in the
# 1280 x 720 window: the keys under the unsaved warning, the reports' heading and 11 lines at
# the bottom, below the cells around the player.
PANEL = (16, 20, 28)
KEYS_BOX = (0, 75, 1280, 271)
REPORTS_TOP = 464
REPORTS_BOX = (0, REPORTS_TOP, 1280, 720)


def sampled_share(image, colour, box, step=4):
    """The share of pixels of `colour` in the box (x0, y0, x1, y1), every `step`th pixel each way."""
    x0, y0, x1, y1 = box
    samples = [(x, y) for y in range(y0, min(y1, image.height), step) for x in range(x0, min(x1, image.width), step)]
    return sum(1 for x, y in samples if image.at(x, y) == colour) / max(1, len(samples))


def count_colour(image, colour, x0, y0, x1, y1):
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if close(image.at(x, y), colour))


def unlit_ground(image, game_dir, player_cell=START_CELL, top=60):
    """The whole cells on screen below row `top` that hold ground in their chunk's file (any
    tile but empty ground) and yet show nothing but black, with the player's cell at the picture's
    centre. Every such chunk file must have been written: whatever the window shows of the
    world is drawn from its chunks."""
    width, height = image.width, image.height
    # The camera's target is the centre of the player's cell, at the window's centre.
    left_world = (player_cell[0] * 16 + 8) - width / 2 / ZOOM
    top_world = (player_cell[1] * 16 + 8) - height / 2 / ZOOM
    chunks = {}
    unlit = []
    for cell_y in range(int((top_world + top / ZOOM) // 16), int((top_world + height / ZOOM) // 16) + 1):
        for cell_x in range(int(left_world // 16), int((left_world + width / ZOOM) // 16) + 1):
            if (cell_x, cell_y) == tuple(player_cell):
                continue
            screen_left = round((cell_x * 16 - left_world) * ZOOM)
            screen_top = round((cell_y * 16 - top_world) * ZOOM)
            # Whole cells only: the edge of one cut off may hold only its sprite's clear texels.
            if screen_left < 0 or screen_top < top or screen_left + CELL_PIXELS > width or \
                    screen_top + CELL_PIXELS > height:
                continue
            chunk = (cell_x // CHUNK_CELLS, cell_y // CHUNK_CELLS)
            if chunk not in chunks:
                path = chunk_path(game_dir, *chunk)
                wait_for(lambda: is_whole_chunk_file(path), 5,
                         f"{os.path.basename(path)}, the file of chunk {chunk} that the window shows")
                with open(path, "rb") as f:
                    chunks[chunk] = f.read()
            if tile_at(chunks[chunk], (cell_x % CHUNK_CELLS, cell_y % CHUNK_CELLS)).type == 0:
                continue
            # Each texel's middle (nearest-neighbour magnification fills the 4 x 4 block whole).
            if all(image.at(screen_left + tx * ZOOM + 1, screen_top + ty * ZOOM + 1) == BLACK
                   for ty in range(16) for tx in range(16)):
                unlit.append((cell_x, cell_y))
    return unlit


# ---- a world with a tree above the start cell, and the moves that fell it ----

ALREADY_OPEN_LINE = f"World {WORLD_DIR} is already open in another Vandrel game"
TREE_CELL = (10, 9)  # above the start cell
# A tile record as a chunk file holds it (terrain/tiles.h).
WATER_RECORD = tile_record(Tile(19, 1, 5, 10, 70, 255, 3, 0, 0))
FELLED_LINE = "Collected Tree from Vec2i{x = 10, y = 9}"
REPORT_LINE = "Searching for deserts with seed:"  # the first line Space prints


def tile_type_in_file(path, cell):
    return tile_at(read_bytes(path), cell).type


def record_at(data, cell):
    return data[record_offset(cell):record_offset(cell) + TILE_RECORD_BYTES]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def report_count(game):
    return game.stdout().count(REPORT_LINE)


def wait_refusal_shown(game):
    """A refused game's window shows why in red where the status line would be. Its lines on
    standard error come before its window's first frame, which a busy machine may draw late."""
    red = {}

    def shows_why():
        red["pixels"] = count_colour(game.screenshot(), STATUS_RED, 0, 0, 900, 60)
        return red["pixels"] >= 150

    try:
        wait_for(shows_why, 10, "the refused game's window to show why it cannot play")
    except Failure:
        raise Failure(f"the refused game's window does not show why it cannot play ({red['pixels']} red "
                      "pixels)") from None


def wait_taking_keys(game):
    """Presses Space until the game prints its reports: from then on its frames run and it
    takes keys. On a second start the chunk files exist already, so a whole 0_0.chunk is no
    sign of that."""
    game.wait_window()
    before = report_count(game)
    press_until(game, "space", lambda: report_count(game) > before, "the reports of Space")
    # The window found first may be one that SDL replaced while it set up its renderer, later on
    # a busy machine; once frames run, the window is the one that stays.
    game.wait_window()


def fell_tree_above_start(game, start_chunk, felled):
    """Up in INTERACT mode fells the tree at (10, 9); its chunk file is saved at once."""
    press_until(game, "Up", lambda: FELLED_LINE in game.stdout(), "the tree at (10, 9) to be felled")
    wait_for(lambda: read_bytes(start_chunk) == felled, 10, "0_0.chunk to be saved without the tree")


def walk_until_chunk_1_0_unloads(game):
    """Holds A from the start cell: the first step brings in the 3 x 3 chunks around (0, 0),
    one at x = -1 moves the block to (-1, 0), which writes -2_0.chunk and unloads (1, 0)."""
    game.display.run("xdotool", "keydown", "a")
    try:
        wait_for(lambda: game.chunk_is_whole(-2, 0) or not game.running(), 20, "-2_0.chunk after walking west")
    finally:
        game.display.run("xdotool", "keyup", "a")
    check(game.running(), f"the game ended while walking, status {game.process.returncode}: {game.stderr()}")


def step_east(game):
    """Holds D until the chunks around (0, 0) are in and written."""
    game.display.run("xdotool", "keydown", "d")
    try:
        wait_for(lambda: game.chunk_is_whole(1, 0) or not game.running(), 20, "1_0.chunk after a step east")
    finally:
        game.display.run("xdotool", "keyup", "d")
    check(game.running(), f"the game ended while walking, status {game.process.returncode}: {game.stderr()}")


def tree_world(ctx):
    """Chunk (0, 0) with a tree above the start cell, and chunk (-1, 0) with the cell west of
    the start row open (the terrain puts a tree at (-1, 10)), so that the player can walk west
    out of chunk (0, 0). Returns the directory, the chunks directory, and the bytes of
    0_0.chunk with the tree and after it has been felled."""
    with_tree = with_tiles(generated_chunk(ctx, 0, 0), {TREE_CELL: TREE_RECORD})
    felled = with_tiles(with_tree, {TREE_CELL: NOTHING_RECORD})
    west = with_tiles(generated_chunk(ctx, -1, 0), {(31, 10): WATER_RECORD})
    directory, chunks = make_world(ctx, {(0, 0): with_tree, (-1, 0): west})
    return directory, chunks, with_tree, felled


def run_command(*command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(result.returncode == 0, f"{' '.join(command)} failed: {result.stdout}")
    return result.stdout.strip()
