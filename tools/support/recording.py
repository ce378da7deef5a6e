# A recorded game (.vrec) as the game writes it (game/recording.h has the layout): its blocks,
# and the END block's frames, player's cell and digest, which the tests compare replays with.
import collections

MAGIC = b"VREC\r\n\x1a\n"
BLOCK_KINDS = {1: "GAME", 2: "INPUT", 3: "CHUNK_FILE", 4: "EVENTS", 5: "END"}

End = collections.namedtuple("End", "frames cell digest")


def _varint(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def _zigzag(value):
    return (value >> 1) ^ -(value & 1)


def blocks(data):
    """The blocks as (kind name, payload), in order; the checksums are the game's to check."""
    if data[:len(MAGIC)] != MAGIC:
        raise ValueError("not a Vandrel recording")
    at = len(MAGIC) + 4
    found = []
    while at < len(data):
        kind = data[at]
        length, at = _varint(data, at + 1)
        found.append((BLOCK_KINDS.get(kind, str(kind)), data[at:at + length]))
        at += length + 4
    return found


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
