#!/usr/bin/env python3
# The Debian packages as scripts/package.sh builds them from debian/ (dpkg-buildpackage:
# Debian's hardening flags, the programs in /usr/games): lintian finds no error, warning or
# pedantic tag in the source package or the binary ones, appstreamcli validates the metainfo;
# taken apart with dpkg-deb, every file is at its place with its mode, the package fields,
# the runtime dependencies, the version everywhere it is written, and an unpacked launcher
# that finds the unpacked game.
import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import check, run_case  # noqa: E402

# Path in the package: (mode, what `file` must say about it, or None).
APP_ID = "org.vandrel.vandrel"
EXPECTED_FILES = {
    "./usr/games/vandrel": ("-rwxr-xr-x", "shell script"),
    "./usr/games/vandrel-terrain": ("-rwxr-xr-x", "ELF"),
    "./usr/libexec/vandrel/vandrel": ("-rwxr-xr-x", "ELF"),
    "./usr/libexec/vandrel/vandrel-replay": ("-rwxr-xr-x", "ELF"),
    "./usr/share/games/vandrel/tiles.png": ("-rw-r--r--", "PNG image data, 416 x 48"),
    f"./usr/share/applications/{APP_ID}.desktop": ("-rw-r--r--", None),
    f"./usr/share/metainfo/{APP_ID}.metainfo.xml": ("-rw-r--r--", "XML"),
    "./usr/share/icons/hicolor/48x48/apps/vandrel.png": ("-rw-r--r--", "PNG image data, 48 x 48"),
    "./usr/share/icons/hicolor/64x64/apps/vandrel.png": ("-rw-r--r--", "PNG image data, 64 x 64"),
    "./usr/share/icons/hicolor/128x128/apps/vandrel.png": ("-rw-r--r--", "PNG image data, 128 x 128"),
    "./usr/share/icons/hicolor/256x256/apps/vandrel.png": ("-rw-r--r--", "PNG image data, 256 x 256"),
    "./usr/share/man/man6/vandrel.6.gz": ("-rw-r--r--", "gzip compressed data, max compression"),
    "./usr/share/man/man6/vandrel-terrain.6.gz": ("-rw-r--r--", "gzip compressed data, max compression"),
    "./usr/share/doc/vandrel/copyright": ("-rw-r--r--", None),
    "./usr/share/doc/vandrel/changelog.gz": ("-rw-r--r--", "gzip compressed data, max compression"),
}
# Runtime packages the game cannot start without (or, for libdecor's plugin, cannot have a
# title bar under Wayland without); dpkg-shlibdeps finds the libraries.
EXPECTED_DEPENDS = ["libsdl2-2.0-0", "libsdl2-image-2.0-0", "libsdl2-ttf-2.0-0", "libfontconfig1", "libc6",
                    "fonts-dejavu-core", "libdecor-0-plugin-1-cairo"]


# The package build compiles the whole game and runs its unit tests as Debian does: about 100 s
# on an idle machine, three times that on four cores shared with busy loops. The bound is for a
# build that hangs, not for a slow one.
PACKAGE_BUILD_SECONDS = 1500


def run(*args, cwd=None, timeout=300):
    result = subprocess.run(list(args), cwd=cwd, capture_output=True, text=True, timeout=timeout)
    check(result.returncode == 0, f"{args[0]} failed ({result.returncode}): {result.stdout}{result.stderr}")
    return result.stdout


def build_package(args, out_dir):
    run(os.path.join(args.source, "scripts", "package.sh"), out_dir, cwd=args.source, timeout=PACKAGE_BUILD_SECONDS)
    screenshot = os.path.join(out_dir, "screenshot.png")
    check(os.path.exists(screenshot), "the package build made no screenshot")
    check("PNG image data, 1280 x 720" in run("file", "-b", screenshot), "the screenshot is no 1280 x 720 PNG")
    architecture = run("dpkg", "--print-architecture").strip()
    made = sorted(os.listdir(out_dir))
    for name in (f"vandrel_{args.version}.dsc", f"vandrel_{args.version}.tar.xz",
                 f"vandrel_{args.version}_{architecture}.changes", f"vandrel_{args.version}_{architecture}.deb"):
        check(name in made, f"the package build made no {name}; it made {made}")
    return os.path.join(out_dir, f"vandrel_{args.version}_{architecture}.deb")


def check_contents(deb):
    listing = {}
    for line in run("dpkg-deb", "-c", deb).splitlines():
        fields = line.split()
        listing[fields[5]] = fields[0]
    for path, (mode, _) in EXPECTED_FILES.items():
        check(path in listing, f"the package lacks {path}; it holds {sorted(listing)}")
        check(listing[path] == mode, f"{path} has mode {listing[path]}, expected {mode}")
    strays = [path for path, mode in listing.items() if not mode.startswith("d") and path not in EXPECTED_FILES]
    check(strays == [], f"the package holds files nobody asked for: {strays}")


def check_fields(args, deb):
    def field(name):
        return run("dpkg-deb", "-f", deb, name).strip()

    check(field("Package") == "vandrel", f"package name {field('Package')!r}")
    architecture = run("dpkg", "--print-architecture").strip()
    check(field("Architecture") == architecture, f"architecture {field('Architecture')!r}, expected {architecture}")
    check(field("Version") == args.version, f"package version {field('Version')!r}, expected {args.version}")
    check(field("Section") == "games", f"section {field('Section')!r}")
    check(re.fullmatch(r".+ <[^@ ]+@[^@ ]+\.[a-z]+>", field("Maintainer")) is not None,
          f"the maintainer has no address: {field('Maintainer')!r}")
    depends = [part.split()[0] for group in field("Depends").split(",") for part in group.split("|")]
    for package in EXPECTED_DEPENDS:
        check(package in depends, f"Depends lacks {package}: {field('Depends')}")


def check_lintian(deb):
    # Every check lintian has, on the source package and the binary ones that the .changes
    # lists, experimental and pedantic ones too: any tag it shows fails (--fail-on does not
    # count experimental ones; overridden ones are not shown).
    changes = deb[:-len(".deb")] + ".changes"
    listed = open(changes, encoding="utf-8").read()
    check(re.search(r"^ [0-9a-f]{32} \d+ games optional vandrel_\S+\.dsc$", listed, re.M),
          f"{changes} lists no source package:\n{listed}")
    result = subprocess.run(["lintian", "-EvIL", "+pedantic", "--fail-on", "error,warning,pedantic", changes],
                            capture_output=True, text=True, timeout=240)
    tags = [line for line in result.stdout.splitlines() if re.match(r"[A-Z]: ", line) and not line.startswith("N: ")]
    check(result.returncode == 0 and tags == [], f"lintian finds faults in the packages:\n{result.stdout}{result.stderr}")


def check_version_texts(args, root):
    """The version in the man pages, the changelog and the metainfo is the package's."""
    version = args.version
    for page in ("vandrel", "vandrel-terrain"):
        with gzip.open(os.path.join(root, "usr", "share", "man", "man6", f"{page}.6.gz"), "rt") as text:
            header = text.readline()
        check(header.startswith(".TH ") and f'"vandrel {version}"' in header, f"{page}(6) header: {header!r}")
    with gzip.open(os.path.join(root, "usr", "share", "doc", "vandrel", "changelog.gz"), "rt") as text:
        top = text.readline()
    check(top.startswith(f"vandrel ({version}) "), f"the changelog's newest entry is {top!r}")
    metainfo = open(os.path.join(root, "usr", "share", "metainfo", f"{APP_ID}.metainfo.xml"), encoding="utf-8").read()
    check(f'<release version="{version}"' in metainfo, "the metainfo's releases lack this version")
    copyright_text = open(os.path.join(root, "usr", "share", "doc", "vandrel", "copyright"), encoding="utf-8").read()
    check(copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
          and "The Vandrel developers" in copyright_text and "License: Expat" in copyright_text,
          "the copyright file is not the machine-readable MIT one")


def check_unpacked(args, deb, root):
    run("dpkg-deb", "-x", deb, root)
    for path, (_, kind) in EXPECTED_FILES.items():
        if kind is not None:
            description = run("file", "-b", os.path.join(root, path))
            check(kind in description, f"{path}: {description.strip()!r}, expected {kind!r}")
    game = os.path.join(root, "usr", "libexec", "vandrel", "vandrel")
    check("not stripped" not in run("file", "-b", game), "the packaged game still carries its debugging symbols")
    check_version_texts(args, root)
    desktop = os.path.join(root, "usr", "share", "applications", f"{APP_ID}.desktop")
    run("desktop-file-validate", desktop)
    entry = open(desktop, encoding="utf-8").read()
    check("\nExec=/usr/games/vandrel\n" in entry and "\nIcon=vandrel\n" in entry,
          f"the menu entry does not start the launcher in /usr/games with its icon:\n{entry}")
    check(f"\nStartupWMClass={APP_ID}\n" in entry, f"the menu entry does not name its window's class:\n{entry}")
    run("appstreamcli", "validate", "--no-net", "--pedantic",
        os.path.join(root, "usr", "share", "metainfo", f"{APP_ID}.metainfo.xml"))

    # The unpacked launcher runs the unpacked game: without a display the game itself
    # answers, with its status 1 and its message, and the sheet link names the package's.
    home = os.path.join(root, "home")
    os.mkdir(home)
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=home, SDL_VIDEODRIVER="x11")
    env.pop("XDG_DATA_HOME", None)
    result = subprocess.run([os.path.join(root, "usr", "games", "vandrel")], cwd=root, env=env, capture_output=True,
                            text=True, timeout=30)
    check(result.returncode == 1 and "display" in result.stderr,
          f"the packaged launcher did not reach the packaged game: {result.returncode} {result.stderr!r}")
    link = os.path.join(home, ".local", "share", "vandrel", "assets", "tiles.png")
    check(os.path.samefile(link, os.path.join(root, "usr", "share", "games", "vandrel", "tiles.png")),
          f"{link} is not the packaged sheet")


def case_deb(args):
    out_dir = tempfile.mkdtemp(prefix="vandrel-deb-")
    try:
        deb = build_package(args, out_dir)
        check_contents(deb)
        check_fields(args, deb)
        check_lintian(deb)
        check_unpacked(args, deb, os.path.join(out_dir, "unpacked"))
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, help="the source tree, whose scripts/package.sh builds the .deb")
    parser.add_argument("--version", required=True, help="the project's version")
    args = parser.parse_args()
    return run_case(case_deb, args)


if __name__ == "__main__":
    sys.exit(main())
