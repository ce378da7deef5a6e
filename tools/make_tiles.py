#!/usr/bin/env python3
# Builds the sprite sheet assets/tiles.png from the text pictures in assets/sprites/:
# one 16 x 16 picture per sheet cell, one character per pixel, colours from palette.txt;
# and the game's icons assets/icon.png (48 x 48) and assets/icon-64.png, icon-128.png and
# icon-256.png from the same pictures. Standard library only; the
# same pictures always give the same PNG bytes.
"""Build or check the sprite sheet and the icon.

    tools/make_tiles.py                  write assets/tiles.png and the icons from
                                         assets/sprites/*.txt
    tools/make_tiles.py --check          fail if one is not what the pictures make
    tools/make_tiles.py --check --require 5,0 25,0
                                         ... and fail if one of those cells shows nothing

A picture file holds comment lines starting with ';', one line "cell COLUMN ROW" and then
16 lines of 16 palette characters. palette.txt maps each character to "r g b a".
"""

import argparse
import pathlib
import sys

from support.checks import Failure
from support.images import decode_png, encode_png

CELL = 16  # pixels per side of a sheet cell
COLUMNS = 26  # the player's figure sits in column 25
ROWS = 3
# Cells with fewer visible pixels than this would read as an empty cell in the game.
MIN_VISIBLE_PIXELS = 12

ROOT = pathlib.Path(__file__).resolve().parent.parent
SPRITES_DIR = ROOT / "assets" / "sprites"
SHEET_PATH = ROOT / "assets" / "tiles.png"
ASSETS_DIR = ROOT / "assets"

# The icon: the player's figure, untinted white, standing on grass tufts on a grass-green
# ground, each picture pixel drawn as a square of size / 16 pixels, so that no size is
# blurred. The sizes are standard icon theme sizes, and the window carries them all.
ICON_SIZES = (48, 64, 128, 256)
ICON_GROUND = (50, 120, 25, 255)  # grass_tile's tint
ICON_LAYERS = (("grass.txt", (120, 200, 80)), ("player.txt", (255, 255, 255)))


class SheetError(Failure):
    pass


def content_lines(path):
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
        line = line.rstrip()
        if line and not line.startswith(";"):
            yield number, line


def read_palette(path):
    palette = {}
    for number, line in content_lines(path):
        fields = line.split()
        if len(fields) < 5 or len(fields[0]) != 1:
            raise SheetError(f"{path}:{number}: expected 'CHAR r g b a', got {line!r}")
        try:
            rgba = tuple(int(value) for value in fields[1:5])
        except ValueError:
            raise SheetError(f"{path}:{number}: colour values must be integers: {line!r}") from None
        if any(not 0 <= value <= 255 for value in rgba):
            raise SheetError(f"{path}:{number}: colour values run 0..255: {line!r}")
        if fields[0] in palette:
            raise SheetError(f"{path}:{number}: {fields[0]!r} is defined twice")
        palette[fields[0]] = rgba
    if not palette:
        raise SheetError(f"{path}: no colours")
    return palette


def read_sprite(path, palette):
    lines = list(content_lines(path))
    if not lines or not lines[0][1].startswith("cell "):
        raise SheetError(f"{path}: the first line must be 'cell COLUMN ROW'")
    number, header = lines[0]
    try:
        column, row = (int(value) for value in header.split()[1:3])
    except ValueError:
        raise SheetError(f"{path}:{number}: expected 'cell COLUMN ROW', got {header!r}") from None
    if not (0 <= column < COLUMNS and 0 <= row < ROWS):
        raise SheetError(f"{path}:{number}: cell ({column}, {row}) is outside the {COLUMNS} x {ROWS} sheet")
    picture = lines[1:]
    if len(picture) != CELL:
        raise SheetError(f"{path}: the picture has {len(picture)} lines, not {CELL}")
    pixels = []
    for number, line in picture:
        if len(line) != CELL:
            raise SheetError(f"{path}:{number}: {len(line)} characters, not {CELL}")
        for char in line:
            if char not in palette:
                raise SheetError(f"{path}:{number}: {char!r} is not in the palette")
            pixels.append(palette[char])
    return (column, row), pixels


def build_pixels(sprites_dir):
    """The sheet as rows of RGBA bytes, transparent wherever no picture is."""
    palette = read_palette(sprites_dir / "palette.txt")
    width, height = COLUMNS * CELL, ROWS * CELL
    sheet = [bytearray(width * 4) for _ in range(height)]
    owners = {}
    for path in sorted(sprites_dir.glob("*.txt")):
        if path.name == "palette.txt":
            continue
        (column, row), pixels = read_sprite(path, palette)
        if (column, row) in owners:
            raise SheetError(f"{path}: cell ({column}, {row}) is already drawn by {owners[(column, row)]}")
        owners[(column, row)] = path.name
        for y in range(CELL):
            line = sheet[row * CELL + y]
            for x in range(CELL):
                start = (column * CELL + x) * 4
                line[start : start + 4] = bytes(pixels[y * CELL + x])
    return width, height, [bytes(line) for line in sheet]


def icon_path(assets_dir, size):
    return assets_dir / ("icon.png" if size == 48 else f"icon-{size}.png")


def build_icon(sprites_dir, size):
    """The icon as rows of RGBA bytes: each layer's picture, multiplied by its tint the
    way the game tints the sheet, drawn over the ground where it is opaque."""
    palette = read_palette(sprites_dir / "palette.txt")
    pixels = [ICON_GROUND] * (CELL * CELL)
    for name, tint in ICON_LAYERS:
        _, layer = read_sprite(sprites_dir / name, palette)
        for i, (r, g, b, a) in enumerate(layer):
            if a == 255:
                pixels[i] = (r * tint[0] // 255, g * tint[1] // 255, b * tint[2] // 255, 255)
    scale = size // CELL
    rows = []
    for y in range(size):
        line = bytearray()
        for x in range(size):
            line.extend(pixels[(y // scale) * CELL + x // scale])
        rows.append(bytes(line))
    return size, size, rows


def visible_pixels(rows, column, row):
    count = 0
    for y in range(row * CELL, (row + 1) * CELL):
        line = rows[y]
        for x in range(column * CELL, (column + 1) * CELL):
            if line[x][3] != 0:
                count += 1
    return count


def parse_cell(text):
    try:
        column, row = (int(value) for value in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected COLUMN,ROW, got {text!r}") from None
    return column, row


def check_png(path, expected_png):
    """The pixels of the PNG at path, which must be those of expected_png."""
    if not path.is_file():
        raise SheetError(f"{path} is missing; run tools/make_tiles.py")
    committed = path.read_bytes()
    width, height, rows = decode_png(committed)
    if (width, height, rows) != decode_png(expected_png):
        raise SheetError(f"{path} is not what assets/sprites/ makes; run tools/make_tiles.py")
    if committed != expected_png:
        # Same pixels, other compression (another zlib, or an image editor): harmless.
        print(f"note: {path} has the right pixels but other compressed bytes")
    return width, height, rows


def check(sheet_path, expected_png, required):
    width, height, rows = check_png(sheet_path, expected_png)
    for column, row in required:
        if not (0 <= column and (column + 1) * CELL <= width and 0 <= row and (row + 1) * CELL <= height):
            raise SheetError(f"cell ({column}, {row}) is outside the {width} x {height} sheet")
        count = visible_pixels(rows, column, row)
        if count < MIN_VISIBLE_PIXELS:
            raise SheetError(f"cell ({column}, {row}) shows {count} visible pixels; it needs a sprite")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    parser.add_argument("--require", nargs="*", type=parse_cell, default=[], metavar="COLUMN,ROW")
    parser.add_argument("--sprites", type=pathlib.Path, default=SPRITES_DIR)
    parser.add_argument("--sheet", type=pathlib.Path, default=SHEET_PATH)
    parser.add_argument("--icons", type=pathlib.Path, default=ASSETS_DIR, help="the directory of the icons")
    args = parser.parse_args(argv)
    try:
        # The highest level: the committed files are these bytes.
        png = encode_png(*build_pixels(args.sprites), level=9)
        icons = {icon_path(args.icons, size): encode_png(*build_icon(args.sprites, size), level=9)
                 for size in ICON_SIZES}
        if args.check:
            check(args.sheet, png, args.require)
            print(f"{args.sheet}: up to date")
            for path, icon in icons.items():
                check_png(path, icon)
                print(f"{path}: up to date")
        else:
            if args.require:
                parser.error("--require goes with --check")
            args.sheet.write_bytes(png)
            print(f"wrote {args.sheet} ({len(png)} bytes)")
            for path, icon in icons.items():
                path.write_bytes(icon)
                print(f"wrote {path} ({len(icon)} bytes)")
    except (Failure, OSError) as error:
        print(f"make_tiles: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
