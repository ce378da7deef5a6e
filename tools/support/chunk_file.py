# The chunk file as the game writes it: little-endian, no header, the chunk's position x and
# y (two signed 64-bit integers), its 32 x 32 tile records in the order (0,0), (0,1) ...
# (31,31), then the biome id (signed 32-bit); and where the game keeps those files.
import collections
import os
import struct

from support.world_layout import CHUNKS_DIR_NAME, WORLD_DIR

CHUNK_CELLS = 32  # cells on a side of a chunk
POSITION = struct.Struct("<qq")
# A tile record: sprite column and row on the sheet, tint r g b a, type, interactable, interaction.
TILE = struct.Struct("<qqBBBBBBB")
TILE_RECORD_BYTES = TILE.size
BIOME = struct.Struct("<i")
CHUNK_FILE_BYTES = POSITION.size + CHUNK_CELLS * CHUNK_CELLS * TILE.size + BIOME.size
# Below the game's working directory, as the game names it in its messages.
CHUNKS_DIR = f"{WORLD_DIR}/{CHUNKS_DIR_NAME}"

Tile = collections.namedtuple("Tile", "column row r g b a type interactable interaction")


def record_offset(cell):
    """Where the record of local cell (x, y) starts in a chunk file."""
    return POSITION.size + (cell[0] * CHUNK_CELLS + cell[1]) * TILE.size


def tile_at(data, cell):
    """The Tile of local cell (x, y) in a chunk file's bytes."""
    return Tile(*TILE.unpack_from(data, record_offset(cell)))


def tile_record(tile):
    """A Tile's bytes as a chunk file holds them."""
    return TILE.pack(*tile)


def stored_position(data):
    """The (x, y) a chunk file's bytes say they hold."""
    return POSITION.unpack_from(data)


def chunk_path(game_dir, x, y):
    return os.path.join(game_dir, CHUNKS_DIR, f"{x}_{y}.chunk")


def is_whole_chunk_file(path):
    """The file is there with a chunk file's size (so a write of it has ended)."""
    try:
        return os.path.getsize(path) == CHUNK_FILE_BYTES
    except OSError:
        return False
