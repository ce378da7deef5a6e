# The checksummed blocks that recordings and world files are made of (base/block_file.h): a
# start of 8 bytes of magic and a 4-byte version, then blocks of a kind (1 byte), a payload's
# length (varint), the payload and a checksum (the low 4 bytes of XXH64 over kind and payload,
# seeded with the kind's own XXH64); and XXH64 itself, the game's digest of bytes.

_P1, _P2, _P3, _P4, _P5 = (0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9, 0x85EBCA77C2B2AE63,
                           0x27D4EB2F165667C5)
_M = (1 << 64) - 1


def read_varint(data, at):
    """The unsigned LEB128 varint at `at`, and where the bytes after it start."""
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def unzigzag(value):
    return (value >> 1) ^ -(value & 1)


def varint(value):
    """The bytes of an unsigned LEB128 varint."""
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def string(text):
    """A string (str or bytes) as the game's files hold one: its length (varint), then its bytes."""
    data = text.encode() if isinstance(text, str) else text
    return varint(len(data)) + data


def checksum(code, payload):
    return digest(payload, digest(bytes([code]))) & 0xFFFFFFFF


def encode_block(code, payload):
    """A block of the kind `code` with its length and checksum, as the game writes one."""
    return bytes([code]) + varint(len(payload)) + payload + checksum(code, payload).to_bytes(4, "little")


def encode_file(magic, version, found):
    """A file of the blocks [(code, payload)]."""
    return magic + version.to_bytes(4, "little") + b"".join(encode_block(code, payload) for code, payload in found)


def read_blocks(data, magic):
    """The blocks as (code, payload), in order, up to the last whole one; the checksums are the
    game's to check."""
    if data[:len(magic)] != magic:
        raise ValueError(f"not a file that starts with {magic!r}")
    at = len(magic) + 4
    found = []
    while at < len(data):
        code = data[at]
        length, at = read_varint(data, at + 1)
        found.append((code, data[at:at + length]))
        at += length + 4
    return found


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
