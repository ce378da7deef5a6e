#!/usr/bin/env python3
# The .deb that CPack builds, taken apart with dpkg-deb: every file at its place with its
# mode, the package fields and runtime dependencies, and an unpacked launcher that finds
# the unpacked game.
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import check, run_case  # noqa: E402

# Path in the package: (mode, what `file` must say about it, or None).
EXPECTED_FILES = {
    "./usr/bin/vandrel": ("-rwxr-xr-x", "shell script"),
    "./usr/bin/vandrel-terrain": ("-rwxr-xr-x", "ELF"),
    "./usr/libexec/vandrel/vandrel": ("-rwxr-xr-x", "ELF"),
    "./usr/share/vandrel/tiles.png": ("-rw-r--r--", "PNG image data, 416 x 48"),
    "./usr/share/applications/vandrel.desktop": ("-rw-r--r--", None),
    "./usr/share/icons/hicolor/48x48/apps/vandrel.png": ("-rw-r--r--", "PNG image data, 48 x 48"),
}
# Runtime packages the game cannot start without; dpkg-shlibdeps finds the libraries.
EXPECTED_DEPENDS = ["libsdl2-2.0-0", "libsdl2-image-2.0-0", "libsdl2-ttf-2.0-0", "libfontconfig1", "libc6",
                    "fonts-dejavu-core"]


def run(*args, cwd=None):
    result = subprocess.run(list(args), cwd=cwd, capture_output=True, text=True, timeout=300)
    check(result.returncode == 0, f"{args[0]} failed ({result.returncode}): {result.stdout}{result.stderr}")
    return result.stdout


def build_package(args, out_dir):
    run(args.cpack, "-G", "DEB", "-B", out_dir, cwd=args.build)
    packages = [name for name in os.listdir(out_dir) if name.endswith(".deb")]
    check(len(packages) == 1, f"expected one .deb in {out_dir}, found {packages}")
    return os.path.join(out_dir, packages[0])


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


def check_fields(deb):
    def field(name):
        return run("dpkg-deb", "-f", deb, name).strip()

    check(field("Package") == "vandrel", f"package name {field('Package')!r}")
    architecture = run("dpkg", "--print-architecture").strip()
    check(field("Architecture") == architecture, f"architecture {field('Architecture')!r}, expected {architecture}")
    check(field("Version") != "", "the package has no version")
    check(field("Section") == "games", f"section {field('Section')!r}")
    depends = [part.split()[0] for group in field("Depends").split(",") for part in group.split("|")]
    for package in EXPECTED_DEPENDS:
        check(package in depends, f"Depends lacks {package}: {field('Depends')}")


def check_unpacked(deb, root):
    run("dpkg-deb", "-x", deb, root)
    for path, (_, kind) in EXPECTED_FILES.items():
        if kind is not None:
            description = run("file", "-b", os.path.join(root, path))
            check(kind in description, f"{path}: {description.strip()!r}, expected {kind!r}")
    game = os.path.join(root, "usr", "libexec", "vandrel", "vandrel")
    check("not stripped" not in run("file", "-b", game), "the packaged game still carries its debugging symbols")
    run("desktop-file-validate", os.path.join(root, "usr", "share", "applications", "vandrel.desktop"))
    entry = open(os.path.join(root, "usr", "share", "applications", "vandrel.desktop"), encoding="utf-8").read()
    check("\nExec=vandrel\n" in entry and "\nIcon=vandrel\n" in entry,
          f"the menu entry does not start the launcher with its icon:\n{entry}")

    # The unpacked launcher runs the unpacked game: without a display the game itself
    # answers, with its status 1 and its message, and the sheet link names the package's.
    home = os.path.join(root, "home")
    os.mkdir(home)
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=home, SDL_VIDEODRIVER="x11")
    env.pop("XDG_DATA_HOME", None)
    result = subprocess.run([os.path.join(root, "usr", "bin", "vandrel")], cwd=root, env=env, capture_output=True,
                            text=True, timeout=30)
    check(result.returncode == 1 and "display" in result.stderr,
          f"the packaged launcher did not reach the packaged game: {result.returncode} {result.stderr!r}")
    link = os.path.join(home, ".local", "share", "vandrel", "assets", "tiles.png")
    check(os.path.samefile(link, os.path.join(root, "usr", "share", "vandrel", "tiles.png")),
          f"{link} is not the packaged sheet")


def case_deb(args):
    out_dir = tempfile.mkdtemp(prefix="vandrel-deb-")
    try:
        deb = build_package(args, out_dir)
        check_contents(deb)
        check_fields(deb)
        check_unpacked(deb, os.path.join(out_dir, "unpacked"))
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the build directory to package")
    parser.add_argument("--cpack", default="cpack")
    args = parser.parse_args()
    return run_case(case_deb, args)


if __name__ == "__main__":
    sys.exit(main())
