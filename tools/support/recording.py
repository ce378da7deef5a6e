# A recorded game (.vrec) as the game writes it (game/recording.h has the layout): its blocks,
# and the END block's frames, player's cell and digest, which the tests compare replays with;
# and blocks made anew, for the tests to change a recording with.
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


BLOCK_CODES = {name: code for code, name in BLOCK_KINDS.items()}


def varint(value):
    """The bytes of an unsigned LEB128 varint."""
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def encode_block(kind, payload):
    """A block of `kind` (its name) with its length and checksum, as the game writes one."""
    code = BLOCK_CODES[kind]
    checksum = digest(payload, digest(bytes([code]))) & 0xFFFFFFFF
    return bytes([code]) + varint(len(payload)) + payload + checksum.to_bytes(4, "little")


def encode_recording(found):
    """A recording of the blocks [(kind name, payload)], as blocks() gives them."""
    return MAGIC + (1).to_bytes(4, "little") + b"".join(encode_block(kind, payload) for kind, payload in found)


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


_P1, _P2, _P3, _P4, _P5 = (0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9, 0x85EBCA77C2B2AE63,
                           0x27D4EB2F165667C5)
_M = (1 << 64) - 1


def _rotl(value, bits):
    return ((value << bits) | (value >> (64 - bits))) & _M


def _round(accumulator, lane):
    return (_rotl((accumulator + lane * _P2) & _M, 31) * _P1) & _M


def digest(data, seed=0):
    """The game's digest of bytes (base/digest.h): XXH64."""
    n = len(data)
    at = 0
    if n >= 32:
        v = [(seed + _P1 + _P2) & _M, (seed + _P2) & _M, seed, (seed - _P1) & _M]
        while n - at >= 32:
            for i in range(4):
                v[i] = _round(v[i], int.from_bytes(data[at + 8 * i:at + 8 * i + 8], "little"))
            at += 32
        h = (_rotl(v[0], 1) + _rotl(v[1], 7) + _rotl(v[2], 12) + _rotl(v[3], 18)) & _M
        for lane in v:
            h = ((h ^ _round(0, lane)) * _P1 + _P4) & _M
    else:
        h = (seed + _P5) & _M
    h = (h + n) & _M
    while n - at >= 8:
        h ^= _round(0, int.from_bytes(data[at:at + 8], "little"))
        h = (_rotl(h, 27) * _P1 + _P4) & _M
        at += 8
    if n - at >= 4:
        h ^= (int.from_bytes(data[at:at + 4], "little") * _P1) & _M
        h = (_rotl(h, 23) * _P2 + _P3) & _M
        at += 4
    while at < n:
        h ^= (data[at] * _P5) & _M
        h = (_rotl(h, 11) * _P1) & _M
        at += 1
    h ^= h >> 33
    h = (h * _P2) & _M
    h ^= h >> 29
    h = (h * _P3) & _M
    h ^= h >> 32
    return h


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
