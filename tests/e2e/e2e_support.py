# What the end-to-end cases share, on top of tools/support/ (the real game under a private
# Xvfb, checks and waits, PNG files, the chunk file). Every name the cases have imported from
# here still comes from here.
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
from support.checks import Failure, cases_in, cases_main, check, run_case, wait_for  # noqa: E402,F401
from support.chunk_file import CHUNK_FILE_BYTES  # noqa: E402,F401
from support.images import Image, read_png, write_png  # noqa: E402,F401
from support.xvfb_game import (WINDOW_TITLE, Display, Game, die_with_parent, make_game_dir,  # noqa: E402,F401
                               parse_xwd, send_delete_window)

# Its name before it moved, for cases that still use it.
_die_with_parent = die_with_parent


def describe_exit(status):
    if status < 0:
        return f"killed by signal {signal.Signals(-status).name}"
    return f"exit status {status}"
