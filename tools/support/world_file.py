# A world file (.vworld) as the game writes it (store/world_file.h has the layout): its world's
# name and its files (the seed file, then chunk files), read and made anew; and the table of
# hostile world files that the desktop and the page must refuse, writing nothing.
import collections

from support.blocks import encode_block, encode_file, read_blocks, read_varint, string, varint

MAGIC = b"VWLD\r\n\x1a\n"
VERSION = 1
WORLD, FILE = 1, 2
# The most chunk files a world file holds, and the most bytes it has (larger ones are unread).
MAX_CHUNK_FILES = 10000
MAX_BYTES = 256 << 20

WorldFile = collections.namedtuple("WorldFile", "game_version name files")


def read_world_file(data):
    """The game's version, the world's name and [(file name, bytes)] of a well-formed world file."""
    found = read_blocks(data, MAGIC)
    head = found[0][1]
    version_length, at = read_varint(head, 0)
    game_version = head[at:at + version_length]
    name_length, at = read_varint(head, at + version_length)
    name = head[at:at + name_length]
    files = []
    for _, payload in found[1:]:
        length, at = read_varint(payload, 0)
        files.append((payload[at:at + length].decode("utf-8", "replace"), payload[at + length:]))
    return WorldFile(game_version.decode(), name.decode(), files)


def encode_world_file(name, files, game_version=b"0.1.0", count=None, version=VERSION):
    """A world file of `name` holding [(file name, bytes)] (names as str or bytes); `count` the
    count of files its head gives, if not theirs."""
    head = string(game_version) + string(name) + varint(len(files) if count is None else count)
    entries = [(FILE, string(entry) + contents) for entry, contents in files]
    return encode_file(MAGIC, version, [(WORLD, head)] + entries)


def hostile_world_files(good):
    """[(case, bytes, what the game's refusal says)] made from a good world file holding its seed
    and the chunk files 0_0 and 1_0 among others: each must be refused, with nothing written. A
    case whose bytes are None is a file larger than any world file (sparse, of MAX_BYTES + 1)."""
    world = read_world_file(good)
    name = world.name
    files = dict(world.files)
    seed, first, second = ("seed", files["seed"]), ("0_0.chunk", files["0_0.chunk"]), ("1_0.chunk", files["1_0.chunk"])
    rest = [(entry, contents) for entry, contents in world.files if entry not in ("seed", "0_0.chunk", "1_0.chunk")]
    others = [first, second] + rest

    def made(files, **options):
        return encode_world_file(name, files, **options)

    def named(entry_name):
        return made([seed, (entry_name, first[1])] + others[1:])

    no_world = "which no world holds"
    whole = made([seed] + others)
    flipped = bytearray(whole)
    flipped[len(flipped) - 100] ^= 1
    blank_tile = first[1][:16] + bytes(23) + first[1][39:]
    return [
        ("a path with dots", named("../0_0.chunk"), no_world),
        ("an absolute path", named("/tmp/0_0.chunk"), no_world),
        ("a path into the world", named("chunks/0_0.chunk"), no_world),
        ("a name the game never gives", named("00_0.chunk"), no_world),
        ("a set-aside file", named("0_0.chunk.damaged"), no_world),
        ("terminal escapes in a name", named(b"\x1b[2J0_0.chunk"), "'\\x1b[2J0_0.chunk'"),
        ("a duplicate entry", made([seed, first, second, first] + rest), "its chunk file 0_0.chunk is given twice"),
        ("a second seed", made([seed, first, seed] + others[1:]), "its seed file is given twice"),
        ("no seed first", made(others + [seed]), "its first file is '0_0.chunk', not the world's seed"),
        ("a seed that is no number", made([("seed", b"forty-two\n")] + others), "holds no seed"),
        ("a seed that disagrees", made([("seed", b"43\n")] + others), "was not made with its seed 43"),
        ("an oversized entry", made([seed, (first[0], first[1] * 3)] + others[1:]),
         "more than a world file's block holds"),
        ("a chunk file of the wrong size", made([seed, (first[0], first[1][:23000])] + others[1:]),
         "its chunk file 0_0.chunk holds 23000 bytes, not the 23572"),
        ("a chunk file at the wrong position", made([seed, (first[0], second[1]), (second[0], first[1])] + rest),
         "its chunk file 0_0.chunk holds the chunk at Vec2i{x = 1, y = 0}"),
        ("a chunk file the game never writes", made([seed, (first[0], blank_tile)] + others[1:]),
         "holds a tile the game never makes"),
        ("a truncated file", whole[:len(whole) // 2], "it is cut short at byte"),
        ("a file cut at a block", whole[:len(whole) - len(encode_block(FILE, string(b"x") + others[-1][1])) + 1],
         "it is cut short"),
        ("an archive bomb: a count of 2^40 files", made([seed] + others, count=1 << 40),
         "more than the 10000 a world file holds"),
        ("an archive bomb: a block of 2^62 bytes",
         made([seed] + others, count=len(others) + 2) + bytes([FILE]) + varint(1 << 62),
         "more than a world file's block holds"),
        ("a damaged block", bytes(flipped), "is damaged (its checksum)"),
        ("another version", made([seed] + others, version=2), "version 2"),
        ("bytes after the last file", whole + b"\0", "there is more after its last file"),
        ("a world's name that is a path", encode_world_file("../../elsewhere", [seed] + others),
         "the world's name in it cannot be used"),
        ("no world file at all", b"my notes\n", "it is not a Vandrel world file"),
        ("an empty file", b"", "it is not a Vandrel world file"),
        ("a file larger than any world file", None, "larger than any world file"),
    ]
