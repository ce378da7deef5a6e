# PNG files of 8-bit RGBA pixels, read and written with zlib alone, and Image, the RGB
# pixels of a screenshot or a canvas.
import struct
import zlib

from support.checks import Failure

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode_png(data):
    """(width, height, rows) of an 8-bit RGBA PNG without interlace, whatever its filters,
    with rows[y][x] = (r, g, b, a). Fails on any other PNG and on damaged data."""
    if data[:8] != SIGNATURE:
        raise Failure("not a PNG file")
    offset, header, idat = 8, None, b""
    while offset + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        if len(body) != length:
            raise Failure("truncated PNG chunk")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        offset += 12 + length
    if header is None:
        raise Failure("PNG without IHDR")
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise Failure(f"PNG is not 8-bit RGBA without interlace (depth {depth}, colour type {colour})")
    try:
        raw = zlib.decompress(idat)
    except zlib.error as error:
        raise Failure(f"PNG image data does not inflate: {error}") from None
    stride = width * 4
    if len(raw) != height * (stride + 1):
        raise Failure("PNG image data has the wrong size")
    rows, previous = [], bytes(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            up_left = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + _paeth(left, up, up_left)) & 0xFF
            elif kind != 0:
                raise Failure(f"PNG row {y} has unknown filter {kind}")
        previous = bytes(line)
        rows.append([tuple(previous[x * 4:x * 4 + 4]) for x in range(width)])
    return width, height, rows


def read_png(path):
    """decode_png of the file at path; the failure names the file."""
    with open(path, "rb") as png:
        data = png.read()
    try:
        return decode_png(data)
    except Failure as failure:
        raise Failure(f"{path}: {failure}") from None


def _png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def encode_png(width, height, rows, level=zlib.Z_DEFAULT_COMPRESSION):
    """An 8-bit RGBA PNG of rows of RGBA bytes: no interlace, filter 0 on every row, no
    ancillary chunks (no dates), so the same pixels and level always give the same bytes."""
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    return (SIGNATURE + _png_chunk(b"IHDR", header) + _png_chunk(b"IDAT", zlib.compress(raw, level))
            + _png_chunk(b"IEND", b""))


def write_png(path, width, height, pixel):
    """A PNG of width x height RGBA pixels, pixel(x, y) -> (r, g, b, a)."""
    rows = [b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height)]
    with open(path, "wb") as out:
        out.write(encode_png(width, height, rows))


class Image:
    """The RGB pixels of one picture, 3 bytes a pixel, row after row."""

    def __init__(self, width, height, pixels):
        self.width = width
        self.height = height
        self.pixels = pixels

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def below(self, top):
        """The pixels of the rows from `top` down."""
        return self.pixels[top * self.width * 3:]

    def rows(self, top, bottom):
        """The pixels of the rows from `top` down to, not including, `bottom`."""
        return self.pixels[top * self.width * 3:bottom * self.width * 3]

    def save_png(self, path):
        """Opaque, as shown."""
        rows = []
        for y in range(self.height):
            line = bytearray(b"\xff" * (self.width * 4))
            rgb = self.pixels[y * self.width * 3:(y + 1) * self.width * 3]
            line[0::4], line[1::4], line[2::4] = rgb[0::3], rgb[1::3], rgb[2::3]
            rows.append(line)
        with open(path, "wb") as out:
            out.write(encode_png(self.width, self.height, rows))
