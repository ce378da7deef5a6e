# The world's disk layout, as store/world_layout.h names it for the game: read from that
# header, so that the tests and tools name the same places as the game does.
import os
import re

HEADER = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                      "store", "world_layout.h")
NAME = re.compile(r'^inline constexpr const char \*([A-Z_]+) = "([^"]*)";$', re.MULTILINE)


def read_layout(path=HEADER):
    """The names the header gives, by their C++ names."""
    with open(path, encoding="utf-8") as header:
        return dict(NAME.findall(header.read()))


_names = read_layout()
try:
    WORLDS_DIR = _names["WORLDS_DIR"]
    WORLD_NAME = _names["WORLD_NAME"]
    CHUNKS_DIR_NAME = _names["CHUNKS_DIR_NAME"]
    LOCK_FILE_NAME = _names["LOCK_FILE_NAME"]
    WORLD_SEED_FILE = _names["WORLD_SEED_FILE"]
    LAST_GAME_FILE = _names["LAST_GAME_FILE"]
    PREVIOUS_GAME_FILE = _names["PREVIOUS_GAME_FILE"]
except KeyError as missing:
    raise ImportError(f"{HEADER} names no {missing.args[0]}") from None
# The directory of the world the game plays without --world, below its working directory.
WORLD_DIR = f"{WORLDS_DIR}/{WORLD_NAME}"
