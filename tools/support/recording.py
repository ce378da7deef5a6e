# A recorded game (.vrec) as the game writes it (game/recording.h has the layout): its blocks,
# and the END block's frames, player's cell and digest, which the tests compare replays with;
# and blocks made anew, for the tests to change a recording with.
import collections

# digest and varint are the tests' too, to check and make payloads.
from support.blocks import digest, encode_file, read_blocks, varint  # noqa: F401
from support.blocks import encode_block as _encode_block, read_varint as _varint, unzigzag as _zigzag

MAGIC = b"VREC\r\n\x1a\n"
BLOCK_KINDS = {1: "GAME", 2: "INPUT", 3: "CHUNK_FILE", 4: "EVENTS", 5: "END"}
BLOCK_CODES = {name: code for code, name in BLOCK_KINDS.items()}

End = collections.namedtuple("End", "frames cell digest")


def encode_block(kind, payload):
    """A block of `kind` (its name) with its length and checksum, as the game writes one."""
    return _encode_block(BLOCK_CODES[kind], payload)


def encode_recording(found):
    """A recording of the blocks [(kind name, payload)], as blocks() gives them."""
    return encode_file(MAGIC, 1, [(BLOCK_CODES[kind], payload) for kind, payload in found])


def blocks(data):
    """The blocks as (kind name, payload), in order; the checksums are the game's to check."""
    try:
        found = read_blocks(data, MAGIC)
    except ValueError:
        raise ValueError("not a Vandrel recording") from None
    return [(BLOCK_KINDS.get(code, str(code)), payload) for code, payload in found]


def end_of(data):
    """The END block's frames, cell (x, y) and digest (16 hexadecimal digits), or None when the
    recorded game was not finished."""
    for kind, payload in blocks(data):
        if kind == "END":
            frames, at = _varint(payload, 0)
            x, at = _varint(payload, at)
            y, at = _varint(payload, at)
            digest = int.from_bytes(payload[at:at + 8], "little")
            return End(frames, (_zigzag(x), _zigzag(y)), f"{digest:016x}")
    return None


def read_digests(path):
    """The committed table of recordings: {file name: (digest, frames)}."""
    table = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            if line.strip() and not line.startswith("#"):
                name, digest, frames = line.split()[:3]
                table[name] = (digest, int(frames))
    return table


def chunk_files_written(data):
    """{(x, y): digest of the bytes} of the last write of each chunk file the recorded game
    made, from its EVENTS blocks."""
    written = {}
    for kind, payload in blocks(data):
        if kind != "EVENTS":
            continue
        count, at = _varint(payload, 0)
        for _ in range(count):
            _, at = _varint(payload, at)
            event = payload[at]
            at += 1
            if event == 1:
                x, at = _varint(payload, at)
                y, at = _varint(payload, at)
                written[(_zigzag(x), _zigzag(y))] = int.from_bytes(payload[at:at + 8], "little")
                at += 8
            elif event in (2, 3):
                at += 8
                length, at = _varint(payload, at)
                at += length
    return written
