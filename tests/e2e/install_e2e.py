#!/usr/bin/env python3
# The installed game: `cmake --install` into a temporary prefix, and the `vandrel` launcher
# started elsewhere under Xvfb with a temporary HOME whose name a shell would mangle; its
# window, its world under HOME or XDG_DATA_HOME, and its exit status through the launcher;
# its command line, which makes nothing; an installation under ~/.local whose sheet survives
# the player's directory; and the uninstall target, which leaves nothing of it behind, also
# after an install that failed part of the way. The
# cases share the build directory's install_manifest.txt, so CMake runs them one at a time.
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (CHUNK_FILE_BYTES, Display, Failure, Game, cases_in, cases_main, check,  # noqa: E402
                         describe_exit, end_with_escape, run_program, wait_for)
from support.chunk_file import chunk_path, is_whole_chunk_file  # noqa: E402
from support.world_file import encode_world_file, read_world_file  # noqa: E402

# Spaces, quotes, a dollar sign, a glob and a leading dash: each breaks an unquoted use.
ODD_NAME = "-home of 'a' \"player\" $HOME *"
# The installed sprite sheet, below the prefix.
SHEET = "share/games/vandrel/tiles.png"


class Context:
    def __init__(self, args):
        self.args = args
        self.root = tempfile.mkdtemp(prefix="vandrel-install-")
        self.displays = []
        self.games = []

    def install(self, name):
        prefix = os.path.join(self.root, name)
        result = subprocess.run([self.args.cmake, "--install", self.args.build, "--prefix", prefix],
                                capture_output=True, text=True, timeout=120)
        check(result.returncode == 0, f"cmake --install failed ({result.returncode}): {result.stderr}")
        self.check_installed(prefix)
        return prefix

    def check_installed(self, prefix):
        for path in ("bin/vandrel", "bin/vandrel-terrain", "libexec/vandrel/vandrel", "libexec/vandrel/vandrel-replay"):
            check(os.access(os.path.join(prefix, path), os.X_OK), f"{path} is not installed as a program")
        for path in ("share/man/man6/vandrel.6.gz", "share/man/man6/vandrel-terrain.6.gz",
                     "share/metainfo/org.vandrel.vandrel.metainfo.xml", "share/applications/org.vandrel.vandrel.desktop",
                     "share/icons/hicolor/256x256/apps/vandrel.png", "share/doc/vandrel/copyright", SHEET):
            check(os.path.isfile(os.path.join(prefix, path)), f"{path} is not installed")

    def home(self):
        """A new, empty HOME, its name ending in ODD_NAME."""
        homes = os.path.join(self.root, "homes")
        os.makedirs(homes, exist_ok=True)
        return tempfile.mkdtemp(dir=homes, suffix=ODD_NAME)

    def start_dir(self):
        path = os.path.join(self.root, "elsewhere")
        os.makedirs(path, exist_ok=True)
        return path

    def display(self):
        display = Display()
        self.displays.append(display)
        return display

    def start(self, prefix, start_dir, display, home, xdg_data_home=None):
        env = display.env()
        env["SDL_VIDEODRIVER"] = "x11"
        env.pop("WAYLAND_DISPLAY", None)
        env["HOME"] = home
        env.pop("XDG_DATA_HOME", None)
        if xdg_data_home is not None:
            env["XDG_DATA_HOME"] = xdg_data_home
        game = Game(os.path.join(prefix, "bin", "vandrel"), start_dir, display, env=env)
        self.games.append(game)
        return game

    def close(self):
        for game in self.games:
            game.kill()
        for display in self.displays:
            display.close()
        shutil.rmtree(self.root, ignore_errors=True)


def wait_first_chunk(game, game_dir):
    game.wait_window()
    path = chunk_path(game_dir, 0, 0)

    def whole():
        if not game.running():
            raise Failure(f"the game ended early: {describe_exit(game.process.returncode)}; {game.stderr()}")
        return is_whole_chunk_file(path)

    wait_for(whole, 10, f"{path} with {CHUNK_FILE_BYTES} bytes")


def check_sheet_link(game_dir, prefix):
    link = os.path.join(game_dir, "assets", "tiles.png")
    installed = os.path.join(prefix, SHEET)
    check(os.path.exists(link), f"{link} does not lead to a sprite sheet")
    check(os.path.samefile(link, installed), f"{link} is not the installed sheet {installed}")


def check_untouched(start_dir):
    left = sorted(name for name in os.listdir(start_dir) if not name.startswith(("stdout-", "stderr-")))
    check(left == [], f"the game wrote into the directory it was started from: {left}")


def case_home(context):
    """First start under an odd HOME: the window, the world under HOME, status 0."""
    prefix = context.install("prefix")
    home = context.home()
    start_dir = context.start_dir()
    game_dir = os.path.join(home, ".local", "share", "vandrel")
    game = context.start(prefix, start_dir, context.display(), home)
    wait_first_chunk(game, game_dir)
    check_sheet_link(game_dir, prefix)
    end_with_escape(game)
    check_untouched(start_dir)
    check("Data dir: data/worlds/test_world does not exist" in game.stdout(),
          "the first start did not make a new world in the player's directory")

    # A second start finds the same world and makes no new one.
    game = context.start(prefix, start_dir, context.display(), home)
    wait_first_chunk(game, game_dir)
    end_with_escape(game)
    check("does not exist" not in game.stdout(), f"the second start made its world again: {game.stdout()}")


def case_xdg_data_home(context):
    """XDG_DATA_HOME decides where the game plays; a second prefix renews the sheet link."""
    home = context.home()
    data_home = os.path.join(context.root, "data home")
    game_dir = os.path.join(data_home, "vandrel")
    start_dir = context.start_dir()
    for name in ("first", "second"):
        prefix = context.install(name)
        game = context.start(prefix, start_dir, context.display(), home, xdg_data_home=data_home)
        wait_first_chunk(game, game_dir)
        check_sheet_link(game_dir, prefix)
        end_with_escape(game)
    check(not os.path.exists(os.path.join(home, ".local")), "XDG_DATA_HOME was set, yet the game played under HOME")
    # A relative XDG_DATA_HOME is ignored, as the base directory rules ask.
    game = context.start(context.install("third"), start_dir, context.display(), home, xdg_data_home="relative")
    wait_first_chunk(game, os.path.join(home, ".local", "share", "vandrel"))
    end_with_escape(game)
    check_untouched(start_dir)


def case_failure_status(context):
    """Without a display the game fails with status 1; the launcher must pass that on."""
    prefix = context.install("prefix")
    home = context.home()
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=home, SDL_VIDEODRIVER="x11")
    env.pop("XDG_DATA_HOME", None)
    result = run_program([os.path.join(prefix, "bin", "vandrel")], cwd=context.start_dir(), env=env)
    check(result.returncode == 1, f"expected the game's status 1 without a display, got {result.returncode}")
    check("display" in result.stderr, f"no message about the display on standard error: {result.stderr!r}")
    # Without any usable HOME the launcher refuses clearly, before the game starts.
    env["HOME"] = ""
    result = run_program([os.path.join(prefix, "bin", "vandrel")], cwd=context.start_dir(), env=env)
    check(result.returncode == 1 and "HOME" in result.stderr,
          f"an empty HOME should be refused with a message, got {result.returncode}: {result.stderr!r}")


def tree(top):
    """Every path below top, relative to it, directories with a trailing slash."""
    found = []
    for where, dirs, files in os.walk(top):
        found += [os.path.relpath(os.path.join(where, name), top) + "/" for name in dirs]
        found += [os.path.relpath(os.path.join(where, name), top) for name in files]
    return sorted(found)


# The launcher's command line: (arguments, status, text on standard output or error, what
# HOME holds afterwards). Only --help makes anything: the player's directory, empty, whose
# path it names. "{dir}" is that directory.
LAUNCHER_CASES = [
    (["--bogus"], 2, "unknown argument '--bogus'", []),
    (["--version", "--help"], 2, "'--help' cannot follow '--version'", []),
    (["--help", "--bogus"], 2, "unknown argument '--bogus'", []),
    (["--version"], 0, "vandrel ", []),
    (["--help"], 0, "Kept in: {dir}/data/worlds/test_world", [".local/", ".local/share/", ".local/share/vandrel/"]),
]


def case_command_line(context):
    """The launcher answers questions from the game, and makes nothing for them."""
    prefix = context.install("prefix")
    for arguments, status, text, made in LAUNCHER_CASES:
        home = context.home()
        start_dir = context.start_dir()
        env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "XDG_DATA_HOME")}
        env["HOME"] = home
        result = run_program([os.path.join(prefix, "bin", "vandrel"), *arguments], cwd=start_dir, env=env)
        label = f"vandrel {' '.join(arguments)}"
        check(result.returncode == status, f"{label}: status {result.returncode}, expected {status}: "
                                           f"{result.stderr!r}")
        text = text.format(dir=os.path.join(home, ".local", "share", "vandrel"))
        check(text in result.stdout + result.stderr, f"{label}: {text!r} is not in what it printed: "
                                                     f"{result.stdout!r} {result.stderr!r}")
        check(tree(home) == made, f"{label} made {tree(home)} in HOME; expected {made}")
        check_untouched(start_dir)


def case_replay_headless(context):
    """`vandrel --replay=FILE --headless`, FILE named from where the player is: the launcher
    finds it there, the installed vandrel-replay replays it without a display, and nothing is
    written where the player is."""
    prefix = context.install("prefix")
    home = context.home()
    start_dir = context.start_dir()
    recording = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data", "recordings",
                             "borders.vrec")
    shutil.copyfile(recording, os.path.join(start_dir, "game.vrec"))
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_DATA_HOME")}
    env["HOME"] = home
    result = run_program([os.path.join(prefix, "bin", "vandrel"), "--replay=game.vrec", "--headless"], cwd=start_dir,
                         env=env, timeout=120)
    check(result.returncode == 0 and result.stdout.startswith(f"replay of {start_dir}/game.vrec: ")
          and result.stdout.endswith(": as recorded\n"),
          f"the installed headless replay: status {result.returncode}, {result.stdout!r}, {result.stderr!r}")
    os.remove(os.path.join(start_dir, "game.vrec"))
    check_untouched(start_dir)


def case_world_file_from_where_the_player_is(context):
    """`vandrel --import=FILE` and `--export=FILE`, FILE named from where the player is: the
    launcher finds it there, the world goes into and comes out of the player's directory, and
    the export holds what the import brought."""
    prefix = context.install("prefix")
    home = context.home()
    start_dir = context.start_dir()
    chunk = subprocess.run([os.path.join(prefix, "bin", "vandrel-terrain"), "chunk", "--seed=42", "--x=0", "--y=0",
                            "--out=-"], capture_output=True, check=True).stdout
    files = [("seed", b"42\n"), ("0_0.chunk", chunk)]
    with open(os.path.join(start_dir, "mine.vworld"), "wb") as f:
        f.write(encode_world_file("mine", files))
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_DATA_HOME")}
    env["HOME"] = home
    for arguments in (["--import=mine.vworld"], ["--export=back.vworld", "--world=mine"]):
        result = subprocess.run([os.path.join(prefix, "bin", "vandrel"), *arguments], cwd=start_dir, env=env,
                                capture_output=True, text=True, timeout=60)
        check(result.returncode == 0, f"vandrel {' '.join(arguments)} through the launcher: status "
                                      f"{result.returncode}, {result.stdout!r}, {result.stderr!r}")
    world = os.path.join(home, ".local", "share", "vandrel", "data", "worlds", "mine")
    with open(os.path.join(world, "chunks", "0_0.chunk"), "rb") as f:
        check(f.read() == chunk, "the imported world's chunk file is not the world file's")
    with open(os.path.join(start_dir, "back.vworld"), "rb") as f:
        check(read_world_file(f.read()).files == files, "the exported world file does not hold the imported world")
    for name in ("mine.vworld", "back.vworld"):
        os.remove(os.path.join(start_dir, name))
    check_untouched(start_dir)


def case_local_prefix(context):
    """Installed under ~/.local, the player's directory ~/.local/share/vandrel holds the world
    and a link to the sheet, never the sheet itself: deleting it to start afresh keeps the
    installation whole."""
    home = context.home()
    prefix = context.install(os.path.join(home, ".local"))
    game_dir = os.path.join(home, ".local", "share", "vandrel")
    start_dir = context.start_dir()
    game = context.start(prefix, start_dir, context.display(), home)
    wait_first_chunk(game, game_dir)
    end_with_escape(game)
    check(not os.path.exists(os.path.join(game_dir, "tiles.png")) and
          not os.path.realpath(os.path.join(game_dir, "assets", "tiles.png")).startswith(game_dir + "/"),
          f"the installed sheet lies in the player's directory {game_dir}")
    shutil.rmtree(game_dir)
    context.check_installed(prefix)
    game = context.start(prefix, start_dir, context.display(), home)
    wait_first_chunk(game, game_dir)
    check_sheet_link(game_dir, prefix)
    end_with_escape(game)
    check("Data dir: data/worlds/test_world does not exist" in game.stdout(), "the start after the deletion "
                                                                             "did not make a new world")


def case_uninstall(context):
    """The uninstall target removes every file and directory the install made, and keeps
    directories that were there before, with what they hold."""
    fresh = os.path.join(context.root, "fresh", "prefix")  # neither it nor its parent exist yet
    used = os.path.join(context.root, "used")
    os.makedirs(os.path.join(used, "bin"))
    os.makedirs(os.path.join(used, "share", "applications"))
    open(os.path.join(used, "share", "applications", "other.desktop"), "w").close()
    before = tree(used)
    for prefix in (fresh, used):
        context.install(os.path.relpath(prefix, context.root))
        result = subprocess.run([context.args.cmake, "--build", context.args.build, "--target", "uninstall"],
                                capture_output=True, text=True, timeout=120)
        check(result.returncode == 0, f"the uninstall target failed ({result.returncode}): {result.stdout}"
                                      f"{result.stderr}")
    check(not os.path.exists(os.path.join(context.root, "fresh")),
          f"uninstalling left {tree(os.path.join(context.root, 'fresh'))} of a prefix that the install made")
    check(tree(used) == before, f"uninstalling left {sorted(set(tree(used)) - set(before))} and removed "
                                f"{sorted(set(before) - set(tree(used)))} in a prefix that was there before")


def case_failed_install(context):
    """An install that fails part of the way (a file where the man pages' directory must go)
    leaves what it put in place to the uninstall target, which removes all of it and nothing
    that was there before."""
    prefix = os.path.join(context.root, "blocked")
    os.makedirs(os.path.join(prefix, "share"))
    with open(os.path.join(prefix, "share", "man"), "w") as blocker:
        blocker.write("not a directory\n")
    before = tree(prefix)
    result = subprocess.run([context.args.cmake, "--install", context.args.build, "--prefix", prefix],
                            capture_output=True, text=True, timeout=120)
    check(result.returncode != 0, f"the install into {prefix} succeeded with share/man a file: {result.stdout}")
    check(os.path.exists(os.path.join(prefix, "bin", "vandrel")),
          f"the install failed before it put anything in place, which this case cannot use: {result.stderr}")
    result = subprocess.run([context.args.cmake, "--build", context.args.build, "--target", "uninstall"],
                            capture_output=True, text=True, timeout=120)
    check(result.returncode == 0, f"the uninstall target failed after a failed install ({result.returncode}): "
                                  f"{result.stdout}{result.stderr}")
    check(tree(prefix) == before, f"uninstalling after a failed install left {sorted(set(tree(prefix)) - set(before))}"
                                  f" and removed {sorted(set(before) - set(tree(prefix)))}")


def run_installed(case, args):
    context = Context(args)
    try:
        case(context)
    finally:
        context.close()


CASES = cases_in(globals())

if __name__ == "__main__":
    sys.exit(cases_main(CASES, run_installed, {"--build": "the build directory to install from"},
                        {"--cmake": ("cmake", "the cmake program")}))
