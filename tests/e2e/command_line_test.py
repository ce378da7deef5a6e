#!/usr/bin/env python3
# The command lines of both programs, one row a case: status, what goes to standard output
# and to standard error, and that answering a question creates nothing in the directory.
# Without arguments the game plays as always; with no display that is its message and
# status 1, both the reason and the summary on standard error.
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import check, run_case  # noqa: E402

# (program, arguments, status, texts in stdout, texts in stderr, stdout must be empty,
#  the directory must stay empty). "{version}" and "{world}" are filled in per run.
CASES = [
    ("vandrel", ["--help"], 0, ["Usage: vandrel", "W A S D", "F1 ", "F11", "Escape", "Gamepad:", "d-pad",
                                "seed 23462547245", "{world}"], [], False, True),
    ("vandrel", ["-h"], 0, ["Usage: vandrel", "{world}"], [], False, True),
    ("vandrel", ["--version"], 0, ["vandrel {version}\n"], [], False, True),
    ("vandrel", ["--fullscreen"], 2, [], ["'--fullscreen'", "vandrel --help"], True, True),
    ("vandrel", ["play"], 2, [], ["'play'", "vandrel --help"], True, True),
    ("vandrel", ["--help", "--version"], 2, [], ["'--version'"], True, True),
    # A known option in second place is refused as such, not called unknown.
    ("vandrel", ["--version", "--help"], 2, [], ["'--help' cannot follow '--version'", "vandrel --help"], True, True),
    ("vandrel", ["--help", "--bogus"], 2, [], ["unknown argument '--bogus'"], True, True),
    ("vandrel", [""], 2, [], ["''", "vandrel --help"], True, True),
    ("vandrel", [], 1, [], ["DISPLAY", "cannot open its window"], True, False),
    ("vandrel-terrain", ["--version"], 0, ["vandrel-terrain {version}\n"], [], False, True),
    ("vandrel-terrain", ["--help"], 0, ["chunk", "report", "map", "inspect", "--version"], [], False, True),
]


def run_row(args, row, version):
    program, arguments, status, out_texts, err_texts, quiet_stdout, untouched = row
    directory = os.path.realpath(tempfile.mkdtemp(prefix="vandrel-cli-"))
    try:
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        binary = args.game if program == "vandrel" else args.terrain
        result = subprocess.run([binary, *arguments], cwd=directory, env=env, capture_output=True, text=True,
                                timeout=30, stdin=subprocess.DEVNULL)
        label = f"{program} {' '.join(repr(a) for a in arguments) or '(no arguments)'}"
        check(result.returncode == status,
              f"{label}: status {result.returncode}, expected {status}; stderr {result.stderr!r}")
        fill = {"version": version, "world": os.path.join(directory, "data", "worlds", "test_world")}
        for text in out_texts:
            text = text.format(**fill)
            check(text in result.stdout, f"{label}: {text!r} not on standard output: {result.stdout!r}")
        for text in err_texts:
            text = text.format(**fill)
            check(text in result.stderr, f"{label}: {text!r} not on standard error: {result.stderr!r}")
        if quiet_stdout:
            check(result.stdout == "", f"{label}: standard output should be empty: {result.stdout!r}")
        if untouched:
            check(os.listdir(directory) == [], f"{label}: created {os.listdir(directory)} in its directory")
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def case_all(args):
    version = args.version
    check(re.fullmatch(r"\d+\.\d+\.\d+", version) is not None, f"odd project version {version!r}")
    for row in CASES:
        run_row(args, row, version)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    parser.add_argument("--terrain", required=True)
    parser.add_argument("--version", required=True, help="the project's version, which both programs must print")
    return run_case(case_all, parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
